#pragma once
// The running desktop program apart from its window system: the
// application's state and dispatcher, the command channel with the shell's
// own commands, event delivery, second launches and the exit handler. A
// window system's shell (linux/ on GTK) owns one and feeds it what the web
// view and the application do.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/shell_actions.hpp"
#include "base/task_pool.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop.hpp"
#include "shell/event_hub.hpp"
#include "shell/updates.hpp"
#include "shell/window_system.hpp"

namespace tarnix::shell {

class DesktopSession final : public app::ShellActions {
 public:
  // The first launch's state from its arguments; none when it cannot be
  // made. `window` must outlive the session; `wake` runs on the emitting
  // thread when events wait for delivery (take_events).
  static std::unique_ptr<DesktopSession> start(const AppContext& context,
                                               const std::vector<std::string>& args,
                                               WindowSystem& window, std::function<void()> wake);

  // A message of the page's command channel, from `source`; `reply` may run
  // on any thread.
  void handle_call(const CallSource& source, std::string_view message, app::ReplyFn reply);

  // The events waiting for the page, as one batch (EventHub::take_batch).
  std::optional<std::string> take_events() { return hub_->take_batch(); }
  // A new document starts with no subscriptions of its own.
  void page_replaced() { hub_->clear_subscriptions(); }
  // The theme of the saved settings ("light", "dark" or the system's).
  std::string saved_theme() const { return app::current_settings(*app_).theme; }
  // A link the person followed out of the application's pages.
  void open_outside(std::string_view address);
  // A second launch, handed to this instance: its request goes to the page.
  void second_launch(const std::vector<std::string>& args, const std::string& cwd);

  // Terminals closed, background commands stopped, and from then on events
  // go nowhere; `exited` then sees the state. Runs once.
  void exit(const std::function<void(app::App&)>& exited);

  // app::ShellActions: callable from any thread.
  Result<void> open_url(std::string_view url) override { return window_.open_url(url); }
  void focus_main() override { window_.present(); }

 private:
  DesktopSession(const AppContext& context, WindowSystem& window)
      : ctx_(context), window_(window) {}

  AppContext ctx_;
  WindowSystem& window_;
  std::shared_ptr<app::App> app_;
  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<TaskPool> pool_;
  std::unique_ptr<TaskPool> commands_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::unique_ptr<UpdateService> updates_;
  std::unique_ptr<Bridge> bridge_;
  bool exited_ = false;
};

}  // namespace tarnix::shell
