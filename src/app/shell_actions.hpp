#pragma once
// What the command handlers ask of the desktop window's shell beyond events:
// handing an address to the system's default handler and bringing the main
// window to the front. The shell implements it; without a shell, opening
// fails with a clear text and focusing does nothing.

#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace tarnix::app {

// Called from any thread; neither call waits for the window's own thread.
class ShellActions {
 public:
  virtual ~ShellActions() = default;
  // Opens `url` with the system's default handler, passed as one argument
  // (never through a command line). Fails with the handler's error text.
  virtual Result<void> open_url(std::string_view url) = 0;
  // Unminimizes the window `main` and gives it the focus; nothing when
  // there is no such window.
  virtual void focus_main() = 0;
};

// The stand-in used when no shell is given.
std::shared_ptr<ShellActions> no_shell_actions();

}  // namespace tarnix::app
