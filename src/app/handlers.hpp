#pragma once
// The handlers that only read or signal the shared state, or run one action
// of their own: sessions, stop, sign_in_cancel, set_mode, processes,
// process_kill, install_vscode and add_to_path.

#include <chrono>

#include "app/dispatcher.hpp"

namespace tarnix::app::handlers {

// How long process_kill waits for the stopped command's end before it
// answers. The tree is killed outright, so the end normally follows at once;
// the bound keeps the commands queued behind it from waiting long on a
// command whose end hangs.
inline constexpr std::chrono::milliseconds kKillWait{2000};

// The handlers of the command table's rows of the same names.
Answer sessions(CommandContext& c);
Answer stop(CommandContext& c);
Answer sign_in_cancel(CommandContext& c);
Answer set_mode(CommandContext& c);
Answer processes(CommandContext& c);
Answer process_kill(CommandContext& c);
Answer install_vscode(CommandContext& c);
Answer add_to_path(CommandContext& c);

}  // namespace tarnix::app::handlers
