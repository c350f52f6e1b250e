/*
 * Provides one shared, stateless shell that refuses links and ignores focus requests, so handlers
 * can call a shell even without a window.
 */
#include "app/shell_actions.hpp"

namespace tarnix::app {

namespace {

class NoShell final : public ShellActions {
 public:
  Result<void> open_url(std::string_view) override {
    return fail("Links cannot be opened: the desktop window is not running.");
  }
  void focus_main() override {}
};

}  // namespace

std::shared_ptr<ShellActions> no_shell_actions() {
  static const auto shell = std::make_shared<NoShell>();
  return shell;
}

}  // namespace tarnix::app
