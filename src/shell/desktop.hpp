#pragma once
// The desktop program's window: one application with the id of the
// configuration, keeping a single instance, one window `main` showing the
// embedded front end in a web view, the page's command channel and the
// delivery of events. The GTK and WebKitGTK layer lives in linux/.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "base/error.hpp"
#include "shell/assets.hpp"

namespace tarnix::shell {

// The window main as a program that embeds the shell sees it. Used on the
// window's own thread only.
class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  // Runs `body` as the body of an async function in the page, with the
  // string arguments `args` as its named parameters; `done` gets the JSON
  // text of the value it gives, or the error.
  virtual void run_script(std::string body, std::map<std::string, std::string> args,
                          std::function<void(Result<std::string>)> done) = 0;
  // Closes the window, as the person closing it does.
  virtual void close() = 0;
};

struct DesktopHooks {
  // Once the window main exists and its first page is loading.
  std::function<void(DesktopWindow&)> window_ready;
  // After the exit handler, before the process ends.
  std::function<void(app::App&)> exited;
};

// Builds and runs the application on the process's arguments: a second
// launch hands its arguments to the running instance and returns 0; the
// first runs the window until it closes. Gives the exit code.
int run_desktop_app(int argc, char** argv, const AssetTable& assets, DesktopHooks hooks = {});

}  // namespace tarnix::shell
