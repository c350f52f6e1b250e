#pragma once
// The Windows command line of a program and its arguments: each one quoted
// so that the C run time's splitting gives it back unchanged. Pure text, the
// same on every system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::platform {

// One argument quoted for the Windows command line.
std::string quote_argument(std::string_view arg);

// Every text through quote_argument, joined with one blank.
std::string build_command_line(const std::vector<std::string>& args);

// The arguments of `taskkill` that end the process `pid` with its whole
// tree, forcibly.
std::vector<std::string> taskkill_arguments(std::uint32_t pid);

// The failure of a batch file's start whose arguments would not reach it
// unchanged.
inline constexpr std::string_view kInvalidBatchArguments = "batch file arguments are invalid";

// Whether `program` names a batch file (extension cmd or bat, in any case),
// which Windows runs through its command interpreter.
bool is_batch_file(std::string_view program);

// What follows "/c" when the command interpreter runs the batch file
// `program` with `args`: the whole command line in one pair of quotes
// around each part quoted. Nothing when a part holds a character that the
// interpreter would change or act on even inside quotes (`"`, `%`, a line
// break or NUL).
std::optional<std::string> batch_command_line(std::string_view program,
                                              const std::vector<std::string>& args);

}  // namespace tarnix::platform
