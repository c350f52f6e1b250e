#include "app/handlers.hpp"

#include "app/cli_installer.hpp"
#include "app/editor_extension.hpp"
#include "json/writer.hpp"
#include "procs/background.hpp"
#include "session/project_paths.hpp"
#include "session/session_record.hpp"
#include "session/session_store.hpp"

namespace tarnix::app::handlers {

Answer sessions(CommandContext& c) {
  json::Writer w;
  w.begin_array();
  for (const session::Head& head : session::list_sessions(sessions_dir(c.app), c.services.pool)) {
    session::write_head(w, head);
  }
  w.end_array();
  return JsonText::raw(w.take());
}

// Asks the session's turn to end; the turn removes its own entry. An id
// without a running turn, or a poisoned lock, is answered the same way.
Answer stop(CommandContext& c) {
  if (auto running = c.app.running_sessions.lock()) {
    auto it = (*running)->find(c.args.text("id"));
    if (it != (*running)->end()) it->second.stop.cancel();
  }
  return JsonText::null();
}

// Ends the sign-in that is polling, if any.
Answer sign_in_cancel(CommandContext& c) {
  std::optional<CancelToken> taken;
  if (auto slot = c.app.sign_in_slot.lock()) taken = std::exchange(**slot, std::nullopt);
  if (taken) taken->cancel();
  return JsonText::null();
}

// Changes the mode that a session's turn reads at its next tool call. A
// session without permissions in this run keeps none; its next turn takes
// the mode it is started with.
Answer set_mode(CommandContext& c) {
  auto table = c.app.session_permissions.lock();
  if (!table) return reject(table.error().message);
  auto it = (*table)->find(c.args.text("id"));
  if (it != (*table)->end()) {
    auto permissions = it->second->lock();
    if (!permissions) return reject(permissions.error().message);
    (*permissions)->mode = c.args.mode("mode");
  }
  return JsonText::null();
}

// The project's background commands, ended ones included.
Answer processes(CommandContext& c) {
  auto folder = session::open_project_folder(c.args.text("project"));
  if (!folder) return reject(folder.error().message);
  json::Writer w;
  w.begin_array();
  for (const auto& info : procs::list_background_commands(*c.app.background, *folder)) {
    procs::write_background_command(w, info);
  }
  w.end_array();
  return JsonText::raw(w.take());
}

// Asks one background command of the project to end, and answers once its
// end is recorded (at most kKillWait later), so that the list the front end
// asks for next shows it ended.
Answer process_kill(CommandContext& c) {
  auto folder = session::open_project_folder(c.args.text("project"));
  if (!folder) return reject(folder.error().message);
  const std::string id = c.args.text("id");
  auto killed = procs::kill_background_command(*c.app.background, *folder, id);
  if (!killed) return reject(killed.error().message);
  if (auto cmd = procs::find_background_command(*c.app.background, *folder, id)) {
    (*cmd)->ended.wait_for(kKillWait);
  }
  return JsonText::null();
}

// Writes the editor extension and installs it with the editor's own command.
Answer install_vscode(CommandContext&) {
  auto done = app::install_vscode();
  if (!done) return reject(done.error().message);
  return JsonText::null();
}

// Puts the command-line program on the person's PATH; answers the folder.
Answer add_to_path(CommandContext&) {
  auto folder = app::add_to_path();
  if (!folder) return reject(folder.error().message);
  return JsonText::string(*folder);
}

}  // namespace tarnix::app::handlers
