#pragma once
// Sessions kept as one file each, `{id}.json` in the sessions folder. The
// store holds nothing between calls; one writer per session at a time is the
// callers' duty. A file is only ever replaced whole, by a rename.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/task_pool.hpp"
#include "session/session_record.hpp"

namespace tarnix::session {

// 1 to 64 ASCII letters and digits. Only such ids ever reach a path.
bool is_valid_session_id(std::string_view id);

// The session file of `id`; "Unknown session." for an id that breaks the rule.
Result<std::filesystem::path> session_file_path(const std::filesystem::path& dir,
                                                std::string_view id);

// Every readable session in the folder, newest `updated` first (ties keep the
// folder's order). A file is listed under the id its name gives; files that
// are not `{valid id}.json` or not a valid Head are left out. A missing folder
// gives an empty list.
std::vector<Head> list_sessions(const std::filesystem::path& dir, TaskPool* pool = nullptr);

// The stored session, repaired, carrying the id it was asked for. Fails with
// "Unknown session." (bad id, unreadable file) or "This session file is
// damaged.".
Result<Session> load_session(const std::filesystem::path& dir, std::string_view id);

// Writes the whole session through a unique temporary file and a rename.
// Creates the folder (0700) when missing; the file gets mode 0600.
Result<void> save_session(const std::filesystem::path& dir, const Session& session);

// Removes the session file; a missing file is the system's error.
Result<void> delete_session(const std::filesystem::path& dir, std::string_view id);

// Gives every tool call an answer: missing answers are inserted, in call
// order, after the run of tool messages that follows the calling message.
void repair_unanswered_tool_calls(Session& session);

inline constexpr std::string_view kInterruptedCallText =
    "This call was interrupted before it finished.";

}  // namespace tarnix::session
