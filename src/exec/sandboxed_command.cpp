/*
 * Builds the launcher form of a process by putting the launcher's words in front of a program and
 * its arguments, and the sandbox's settings into the environment. command_line_process chooses
 * between the plain shell, the PowerShell launcher form and the bash launcher form.
 */
#include "exec/sandboxed_command.hpp"

#include <string>
#include <utility>

#include "platform/sandbox.hpp"
#include "platform/system_rules.hpp"

namespace tarnix::exec {

ProcessDescription sandboxed_program(const std::filesystem::path& cwd, std::string program,
                                     std::vector<std::string> args,
                                     const SandboxSettings& sandbox) {
  // The order is fixed: marker, SID, program, then its arguments. For bash with its four arguments
  // this makes seven entries.
  std::vector<std::string> line{"__sandbox", sandbox.sid, std::move(program)};
  for (auto& a : args) line.push_back(std::move(a));
  const std::string temp = platform::path_text(sandbox.temp_dir);
  // The three folder lists have the same type, so swapping them would still compile and change
  // what the command may write.
  platform::SandboxPolicy policy{sandbox.sid, sandbox.writable_roots, sandbox.read_only,
                                 sandbox.pinned};
  return {
      platform::path_text(sandbox.program),
      std::move(line),
      cwd,
      {{"TEMP", temp},
       {"TMP", temp},
       {"TMPDIR", temp},
       {std::string(platform::kSandboxPolicyVariable), platform::encode_sandbox_policy(policy)}},
      0};
}

ProcessDescription sandboxed_shell_command(const std::filesystem::path& project,
                                           std::string_view command_line,
                                           const SandboxSettings& sandbox) {
  ProcessDescription shell = shell_command(project, command_line);
  // Only the program and arguments of the plain form are reused; folder, environment and flags are
  // set anew by sandboxed_program.
  return sandboxed_program(project, std::move(shell.program), std::move(shell.args), sandbox);
}

ProcessDescription command_line_process(const std::filesystem::path& project,
                                        std::string_view command_line,
                                        const SandboxSettings* sandbox) {
  if (sandbox == nullptr) return shell_command(project, command_line);
  if constexpr (platform::kPowerShellCommands) {
    return sandboxed_powershell_command(project, command_line, sandbox->program, sandbox->sid,
                                        sandbox->temp_dir);
  }
  return sandboxed_shell_command(project, command_line, *sandbox);
}

}  // namespace tarnix::exec
