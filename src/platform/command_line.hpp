#pragma once
// The Windows command line of a program and its arguments: each one quoted
// so that the C run time's splitting gives it back unchanged; and the
// arguments of the program that ends a process tree there. Pure text, the
// same on every system.

#include <string>
#include <string_view>
#include <vector>

namespace tarnix::platform {

// One argument quoted for the Windows command line.
std::string quote_argument(std::string_view arg);

// Every text through quote_argument, joined with one blank.
std::string build_command_line(const std::vector<std::string>& args);

// The arguments of `taskkill` that end the process `pid` with every process
// it started, forcibly: "/PID", the id in decimal, "/T", "/F".
std::vector<std::string> taskkill_tree_arguments(unsigned long pid);

}  // namespace tarnix::platform
