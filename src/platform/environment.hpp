#pragma once
// This process's arguments, and its environment variables: reading, setting
// and removing one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::platform {

// The program's arguments as main was given them (argv[0] first), in UTF-8.
// Where the system hands main its arguments in another code page, they are
// read again from the system's own UTF-16 command line.
std::vector<std::string> program_arguments(int argc, char** argv);

// The value of the variable `name`, as its bytes; nothing when it is not
// set (or `name` cannot be a variable's name: empty, or holding `=` or NUL).
// Windows keeps values as UTF-16: they read as UTF-8, a surrogate without
// its pair as the three bytes of its number, so that a value that is not
// Unicode reads as bytes that are not UTF-8 there too. Setting a value
// reads those bytes back the same way.
std::optional<std::string> environment_variable(std::string_view name);

// Sets the variable `name` to `value` in this process's environment (no
// effect when `name` cannot be a variable's name).
void set_environment_variable(std::string_view name, std::string_view value);

// Removes the variable `name` from this process's environment, if it is set.
void remove_environment_variable(std::string_view name);

// Makes `envp` this process's environment, as the C library's start does.
// For code that runs before that start (an executable's pre-initialisers),
// where the two functions above would see no variable at all.
void adopt_environment(char** envp);

}  // namespace tarnix::platform
