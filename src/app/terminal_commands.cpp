/*
 * Turns the terminal commands into calls on the terminals held in the app state. Each handler
 * reads its arguments by name, and a failure that comes back as a Result becomes a rejection
 * carrying only its message. Opening answers with an id, which the other commands take as `id`.
 */
#include "app/terminal_commands.hpp"

#include "session/project_paths.hpp"
#include "term/terminals.hpp"

namespace tarnix::app {

Result<std::string> start_terminal(App& app, EventSink& events, std::string_view project,
                                   std::uint16_t cols, std::uint16_t rows) {
  // A failed folder check returns from here, before any terminal is opened.
  const auto folder = TRY(session::open_project_folder(project));
  return term::open_terminal(app.terminals, folder, cols, rows, [&events](std::string payload) {
    events.emit("term", JsonText::raw(std::move(payload)));
  });
}

namespace handlers {

Answer term_open(CommandContext& c) {
  auto id = start_terminal(c.app, c.events, c.args.text("project"), c.args.u16("cols"),
                           c.args.u16("rows"));
  if (!id) return reject(id.error().message);
  return JsonText::string(*id);
}

Answer term_write(CommandContext& c) {
  auto written = term::write_terminal(c.app.terminals, c.args.text("id"), c.args.text("data"));
  if (!written) return reject(written.error().message);
  return JsonText::null();
}

Answer term_resize(CommandContext& c) {
  auto resized = term::resize_terminal(c.app.terminals, c.args.text("id"), c.args.u16("cols"),
                                       c.args.u16("rows"));
  if (!resized) return reject(resized.error().message);
  return JsonText::null();
}

Answer term_close(CommandContext& c) {
  // No result is checked here, so unlike its neighbours this handler has no rejection path.
  term::close_terminal(c.app.terminals, c.args.text("id"));
  return JsonText::null();
}

}  // namespace handlers

}  // namespace tarnix::app
