#pragma once
// The program's hidden launcher mode: `<program> __sandbox <SID> <program to
// run> <its arguments>...` runs the command confined and ends with its exit
// code, or with 126 when the arguments are too few or it cannot start it.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::sandbox {

inline constexpr int kLauncherFailure = 126;

// True when argv[1] is exactly "__sandbox".
bool is_sandbox_launch(int argc, char** argv);

// The launcher itself, for a process where is_sandbox_launch holds; returns
// the exit code. Call it first thing in main, before any thread starts.
int run_sandbox_launcher(int argc, char** argv);

// Returns when the process is not a launcher; otherwise ends the process
// with the launcher's exit code.
void run_sandbox_mode(int argc, char** argv);

// run_sandbox_mode for a program whose shared libraries start threads in
// their initialisers (the web engine's allocator does), which would leave the
// launcher unable to make its user namespace. The program registers it in
// its .preinit_array, which runs before any shared library's initialiser:
// TARNIX_SANDBOX_MODE_BEFORE_LIBRARIES(); at namespace scope in main's file.
// Only the launcher's own path runs there, before the program's static
// objects are built.
void run_sandbox_mode_before_libraries(int argc, char** argv, char** envp);
using PreinitEntry = void (*)(int, char**, char**);

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): a section entry needs a definition in the program
#define TARNIX_SANDBOX_MODE_BEFORE_LIBRARIES()                                                  \
  [[gnu::used, gnu::section(".preinit_array")]] constinit const ::tarnix::sandbox::PreinitEntry \
      tarnix_sandbox_mode_entry = &::tarnix::sandbox::run_sandbox_mode_before_libraries

// Runs `command` confined under the policy that the builder passed in the
// environment for project `sid`. Returns the command's exit code.
Result<int> launch_sandboxed(std::string_view sid, const std::vector<std::string>& command);

// "The sandbox could not start the command: {}\n" on standard error.
void print_sandbox_error(std::string_view text);

}  // namespace tarnix::sandbox
