#pragma once
// The command line after the program's name: a small fixed set of options,
// each matched as a whole word. There is no joined "--opt=value" form, no
// grouping of short options and no end-of-options marker.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "session/settings.hpp"

namespace tarnix::cli {

// What the options set. Absent means not given; the defaults that stand for
// an absent value are applied by the session set-up.
struct CliOptions {
  std::optional<std::string> print;   // -p / --print: the one task to run
  std::optional<std::string> model;   // --model
  std::optional<std::string> cwd;     // --cwd: the project folder
  std::optional<session::Mode> mode;  // --mode
  bool continue_last = false;         // --continue
  bool no_sandbox = false;            // --no-sandbox

  bool operator==(const CliOptions&) const = default;
};

// Reads the arguments in order; the first error ends the parse. Errors:
// "{} needs a value.", "Unknown mode '{}'.", "Unknown option '{}'. Try
// tarnix --help.", and "The argument '{}' is not valid UTF-8 text." (shown
// with replacement characters).
Result<CliOptions> parse_cli_options(std::span<const std::string> args);

// Takes the next argument of `rest`, whatever it holds, as the value of the
// option `word`; "{word} needs a value." when there is none.
Result<std::string> take_option_value(std::span<const std::string>& rest, std::string_view word);

// One of the four mode names exactly as written ("ask", "acceptEdits",
// "plan", "auto"); the mode reader's error otherwise.
Result<session::Mode> parse_mode_option(std::string_view text);

}  // namespace tarnix::cli
