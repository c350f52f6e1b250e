#pragma once
// Writing to the console's standard streams, and cleaning texts that came
// from elsewhere before they reach the terminal.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnix::cli {

// Where a piece of the program writes its output for the person.
using Printer = std::function<Result<void>(std::string_view)>;

// Writes every byte to standard output or standard error. A closed reader
// is an error ("Could not write to the standard output: {reason}"), never a
// signal that ends the process.
Result<void> write_stdout(std::string_view text);
Result<void> write_stderr(std::string_view text);

// `text` without control characters: of those below U+0020 only tab and
// line feed stay; DEL and the C1 controls (U+007F to U+009F) go too.
std::string strip_control_chars(std::string_view text);

}  // namespace tarnix::cli
