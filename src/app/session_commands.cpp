/*
 * Loads, deletes and undoes stored sessions, and builds the JSON view of a session that loading
 * and undoing both answer with. Delete and undo first refuse a session found in the shared table
 * of running turns; loading does not, and reports the running state instead. Undo works on a
 * loaded copy, and its changes to the session last only once that copy is saved.
 */
#include "app/session_commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "session/project_paths.hpp"
#include "session/session_store.hpp"
#include "session/transcript.hpp"
#include "tools/undo.hpp"

namespace tarnix::app {

// A table lock that fails leaves the session shown as not running, so it can still be displayed.
nlohmann::json session_usage(App& app, const session::Session& session) {
  bool running = false;
  if (auto table = app.running_sessions.lock()) running = (*table)->contains(session.id);

  nlohmann::json transcript = nlohmann::json::array();
  for (const session::Item& item : session.transcript) {
    transcript.push_back(session::item_to_json(item));
  }
  nlohmann::json todos = nlohmann::json::array();
  for (const session::Todo& todo : session.todos) todos.push_back(session::todo_to_json(todo));

  return {
      {"canUndo", !session.checkpoints.empty()},
      {"id", session.id},
      {"model", session.model},
      {"project", session.project},
      {"running", running},
      {"title", session.title},
      {"todos", std::move(todos)},
      {"totals", session::totals_to_json(session.totals)},
      {"transcript", std::move(transcript)},
  };
}

// Unlike the view above, a failed lock is returned as an error here, so files are not touched
// while the running state is unknown.
Result<void> check_not_running(App& app, std::string_view id) {
  auto table = TRY(app.running_sessions.lock());
  if (table->contains(std::string(id))) return fail(std::string(kBusyText));
  return {};
}

namespace handlers {

Answer session_load(CommandContext& c) {
  auto loaded = session::load_session(sessions_dir(c.app), c.args.text("id"));
  if (!loaded) return reject(loaded.error().message);
  return JsonText::value(session_usage(c.app, *loaded));
}

Answer session_delete(CommandContext& c) {
  const std::string& id = c.args.text("id");
  if (auto idle = check_not_running(c.app, id); !idle) return reject(idle.error().message);
  if (auto deleted = session::delete_session(sessions_dir(c.app), id); !deleted) {
    return reject(deleted.error().message);
  }
  return JsonText::null();
}

// Puts back the files of the session's last turn that are still as that turn
// left them, and tells both the person (a notice) and the model (a user
// message) what was restored and what was left alone. `updated` stays.
Answer session_undo(CommandContext& c) {
  const std::string& id = c.args.text("id");
  if (auto idle = check_not_running(c.app, id); !idle) return reject(idle.error().message);
  const auto dir = sessions_dir(c.app);
  auto loaded = session::load_session(dir, id);
  if (!loaded) return reject(loaded.error().message);
  session::Session& s = *loaded;
  if (s.checkpoints.empty()) return reject("nothing_to_undo");

  // Takes the newest checkpoint off the loaded copy only. If the project folder then fails to
  // open, nothing has been saved and the stored session keeps its checkpoint. Each successful undo
  // uses up one, so a repeated call goes one turn further back.
  session::TurnChanges last = std::move(s.checkpoints.back());
  s.checkpoints.pop_back();
  auto project = session::open_project_folder(s.project);
  if (!project) return reject(project.error().message);

  const tools::RestoreResult result = tools::restore_changes(*project, last.changes);
  const std::string restored = fmt::format("{}", fmt::join(result.restored, ", "));
  const std::string left = fmt::format("{}", fmt::join(result.skipped, ", "));

  session::item::Notice notice;
  notice.code = result.skipped.empty() ? "undone" : "undone_partly";
  // With a.txt restored and b.txt skipped, the code is "undone_partly" and the text "a.txt |
  // b.txt"; with nothing skipped, it is the restored list alone.
  notice.text = result.skipped.empty() ? restored : restored + " | " + left;
  s.transcript.emplace_back(std::move(notice));

  session::Message message;
  message.role = "user";
  message.content = fmt::format(
      "(I undid your last file changes. Restored: {}. Left as they are: {}.)", restored, left);
  // The notice goes in the transcript and this text in the messages, two separate lists that must
  // both be filled before the save.
  s.messages.push_back(std::move(message));

  if (auto saved = session::save_session(dir, s); !saved) return reject(saved.error().message);
  return JsonText::value(session_usage(c.app, s));
}

}  // namespace handlers

}  // namespace tarnix::app
