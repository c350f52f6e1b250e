/*
 * Gives the program's arguments and environment as owned strings. A name that is empty or holds
 * '=' or a NUL never reaches the C library: reading it gives nothing, setting or removing it does
 * nothing.
 */
#include "platform/environment.hpp"

#include <stdlib.h>
#include <unistd.h>

namespace tarnix::platform {

namespace {

bool is_variable_name(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set, which would otherwise end after '='.
  return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string_view::npos;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> environment_variable(std::string_view name) {
  if (!is_variable_name(name)) return std::nullopt;
  const char* value = ::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_environment_variable(std::string_view name, std::string_view value) {
  if (is_variable_name(name)) ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void adopt_environment(char** envp) {
  if (environ == nullptr) environ = envp;
}

void remove_environment_variable(std::string_view name) {
  if (is_variable_name(name)) ::unsetenv(std::string(name).c_str());
}

}  // namespace tarnix::platform
