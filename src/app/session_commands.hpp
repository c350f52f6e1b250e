#pragma once
// The commands that open, delete and undo stored sessions, and the session
// snapshot that the front end shows.

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "base/error.hpp"
#include "session/session_record.hpp"

namespace tarnix::app {

// {canUndo, id, model, project, running, title, todos, totals, transcript};
// `running` is false when the running-sessions lock is poisoned.
nlohmann::json session_usage(App& app, const session::Session& session);

// The rejection of a command on a session whose turn runs.
inline constexpr std::string_view kBusyText = "busy";

// kBusyText while the session's turn runs; the poisoned-lock text when the
// running sessions cannot be read.
Result<void> check_not_running(App& app, std::string_view id);

// The handlers of the command table's rows of the same names.
namespace handlers {
Answer session_load(CommandContext& c);
Answer session_delete(CommandContext& c);
Answer session_undo(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
