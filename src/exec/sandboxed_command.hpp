#pragma once
// The shell form of a command routed through the program's sandbox launcher.

#include <filesystem>
#include <string_view>

#include "exec/command_builder.hpp"
#include "exec/sandbox_settings.hpp"

namespace tarnix::exec {

// `<program> __sandbox <sid> /bin/bash --noprofile --norc -c <command line>`
// in the project folder, with TEMP, TMP and TMPDIR naming the sandbox's
// temporary folder and the launcher's policy in its environment variable.
ProcessDescription sandboxed_shell_command(const std::filesystem::path& project,
                                           std::string_view command_line,
                                           const SandboxSettings& sandbox);

}  // namespace tarnix::exec
