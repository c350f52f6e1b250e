#pragma once
// This process's environment variables: reading one, and removing one.

#include <optional>
#include <string>
#include <string_view>

namespace tarnix::platform {

// The value of the variable `name`, as its bytes; nothing when it is not
// set (or `name` cannot be a variable's name: empty, or holding `=` or NUL).
std::optional<std::string> environment_variable(std::string_view name);

// Removes the variable `name` from this process's environment, if it is set.
void remove_environment_variable(std::string_view name);

// Makes `envp` this process's environment, as the C library's start does.
// For code that runs before that start (an executable's pre-initialisers),
// where the two functions above would see no variable at all.
void adopt_environment(char** envp);

}  // namespace tarnix::platform
