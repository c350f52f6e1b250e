#pragma once
// The start of `tarnix`: the launcher check, then the first argument decides
// between help, version, sign-in, sign-out and a session.

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnix::cli {

// Written with one line end after it.
inline constexpr std::string_view kHelpText =
    "Tarnix in the terminal.\n"
    "\n"
    "  tarnix                    talk to the agent in this folder\n"
    "  tarnix -p \"task\"          do one task and exit\n"
    "  tarnix login | logout     connect or forget your Tarnix account\n"
    "\n"
    "Options:\n"
    "  --model <id>     default: the app's model, else tarnix:free\n"
    "  --mode <mode>    ask (default), acceptEdits, plan or auto\n"
    "  --cwd <folder>   project folder, default the current one\n"
    "  --continue       go on with the last conversation of this folder\n"
    "  --no-sandbox     let commands write outside the project";

inline constexpr std::string_view kVersionLine = "tarnix 0.2.0\n";

// The program's body: `args` are the arguments after the program's name.
// Only the first one is compared with the words "-h", "help", "--help",
// "-V", "--version", "login" and "logout"; anything else goes to the option
// parser with all arguments, then to the session and its conversation.
// Gives the exit code of a run that ended without an error.
Result<int> run_cli(std::span<const std::string> args);

// The whole program for `argv` (the program's name first): the launcher
// check, then run_cli. An error is written to standard error with a line end
// and gives exit code 1; otherwise run_cli's code.
int drive_cli_main(std::span<const std::string> argv);

}  // namespace tarnix::cli
