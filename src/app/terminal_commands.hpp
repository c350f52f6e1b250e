#pragma once
// The commands of the integrated terminal: term_open, term_write,
// term_resize and term_close; the shell's output goes out as `term` events.

#include <cstdint>
#include <string_view>

#include "app/dispatcher.hpp"

namespace tarnix::app {

// Checks the project folder and opens a terminal there; its output goes to
// `events`, which must outlive the terminal or on_app_exit.
Result<std::string> start_terminal(App& app, EventSink& events, std::string_view project,
                                   std::uint16_t cols, std::uint16_t rows);

// The handlers of the command table's rows of the same names.
namespace handlers {
Answer term_open(CommandContext& c);
Answer term_write(CommandContext& c);
Answer term_resize(CommandContext& c);
Answer term_close(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
