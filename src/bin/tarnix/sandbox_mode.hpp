#pragma once
// The hidden launcher mode: the program started again as
// `tarnix __sandbox SID PROGRAM ARGS...` to run one command in the sandbox.

#include <span>
#include <string>

namespace tarnix::cli {

// Returns when `argv` (the program's name first) is not a launcher command
// line. Otherwise ends the process: with 126 and no message when the
// arguments are too few, and with 126 after "The sandbox could not start
// the command: {}" while the sandbox launcher is not part of this build.
void run_sandbox_mode(std::span<const std::string> argv);

}  // namespace tarnix::cli
