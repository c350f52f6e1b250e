#pragma once
// The one way this program runs git: fixed options, a given folder, the whole
// output collected, and a failure turned into a text for the person. While
// the sandbox is on, git runs confined by it, since what a repository
// configures (a file system monitor, filters, diff drivers, hooks) is a
// program that a sandboxed command may have planted.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "exec/sandbox_settings.hpp"
#include "git/arguments.hpp"

namespace tarnix::git {

// The arguments git is started with: "-c" "core.quotepath=false"; the
// overrides that switch off helpers the program's own runs never need
// ("-c" "core.fsmonitor=false", and "-c" "core.hooksPath=/dev/null" for
// every command but `commit`, the one meant to run the repository's hooks);
// then `arguments` in their order, each one argument.
Arguments git_command_line(const Arguments& arguments);

// The text of a failed run: standard error without white space at its ends,
// or, when that leaves nothing, standard output trimmed the same way (which may
// be empty). Both are decoded as UTF-8 with U+FFFD for invalid bytes.
std::string failure_text(std::string_view standard_error, std::string_view standard_output);

// Runs git with `arguments` in `folder` and waits for it to end, however long
// that takes. Exit code 0 gives standard output as it stands (decoded as UTF-8
// with U+FFFD for invalid bytes); any other exit code fails with
// failure_text(); a git that cannot be started or read fails with
// "Git is not available: {system text}". git runs with GIT_TERMINAL_PROMPT=0,
// with standard input on the null device and without a controlling terminal,
// so a question for a password fails instead of waiting.
//
// With `sandbox` (the project's, while the person's sandbox setting is on),
// git is started through the sandbox launcher under the same policy as the
// commands the model runs.
Result<std::string> run_git(const std::filesystem::path& folder, const Arguments& arguments,
                            const exec::SandboxSettings* sandbox = nullptr);

}  // namespace tarnix::git
