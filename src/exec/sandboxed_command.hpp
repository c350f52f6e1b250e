#pragma once
// Programs routed through the program's sandbox launcher: the shell form of
// a command, and any program with its arguments.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command_builder.hpp"
#include "exec/sandbox_settings.hpp"

namespace tarnix::exec {

// `<program> __sandbox <sid> /bin/bash --noprofile --norc -c <command line>`
// in the project folder, with TEMP, TMP and TMPDIR naming the sandbox's
// temporary folder and the launcher's policy in its environment variable.
ProcessDescription sandboxed_shell_command(const std::filesystem::path& project,
                                           std::string_view command_line,
                                           const SandboxSettings& sandbox);

// `<program> __sandbox <sid> <program to run> <its arguments>` in `cwd`,
// with the same environment additions.
ProcessDescription sandboxed_program(const std::filesystem::path& cwd, std::string program,
                                     std::vector<std::string> args, const SandboxSettings& sandbox);

// The process of a command line on this system: PowerShell on Windows,
// bash elsewhere; through the sandbox launcher when `sandbox` is given.
ProcessDescription command_line_process(const std::filesystem::path& project,
                                        std::string_view command_line,
                                        const SandboxSettings* sandbox);

}  // namespace tarnix::exec
