#pragma once
// The shell's own commands that the page uses ("plugin:…"): events, the
// dialogs, the restart, the updater and the application's name and version.
// Granted commands without a handler here are answered as unknown: nothing
// more is offered to the page than it needs.

#include <string>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/bridge.hpp"
#include "shell/event_hub.hpp"
#include "shell/updates.hpp"
#include "shell/window_system.hpp"

namespace tarnix::shell {

// What the commands work with; each must outlive the table.
struct ShellCommandContext {
  const AppConfig& config;
  EventHub& hub;
  UpdateService& updates;
  WindowSystem& window;
  CommandRunner off_main;                 // blocking work: the updater's network and file work
  std::vector<std::string> restart_args;  // the arguments a restart passes on
};

PluginTable shell_commands(ShellCommandContext context);

// Restarts the program: the exit handler, then `target` (the installed or
// the running program, as UpdateService::restart_target gives it) with
// `args`. Nothing is ended for a program that cannot be started; a failed
// start is answered and ends the program, which has already let its
// terminals and events go.
void restart_program(const Result<update::Installed>& target, WindowSystem& window,
                     const std::vector<std::string>& args, app::ReplyFn reply);

}  // namespace tarnix::shell
