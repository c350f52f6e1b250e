#include "exec/sandboxed_command.hpp"

#include <string>
#include <utility>

#include "platform/sandbox.hpp"

namespace tarnix::exec {

ProcessDescription sandboxed_shell_command(const std::filesystem::path& project,
                                           std::string_view command_line,
                                           const SandboxSettings& sandbox) {
  ProcessDescription shell = shell_command(project, command_line);
  std::vector<std::string> args{"__sandbox", sandbox.sid, shell.program};
  for (auto& a : shell.args) args.push_back(std::move(a));
  const std::string temp = sandbox.temp_dir.string();
  platform::SandboxPolicy policy{sandbox.sid, sandbox.writable_roots, sandbox.read_only,
                                 sandbox.pinned};
  return {
      sandbox.program.string(),
      std::move(args),
      project,
      {{"TEMP", temp},
       {"TMP", temp},
       {"TMPDIR", temp},
       {std::string(platform::kSandboxPolicyVariable), platform::encode_sandbox_policy(policy)}},
      0};
}

}  // namespace tarnix::exec
