#pragma once
// What every model request carries besides the conversation: the system
// prompt and the list of tools offered to the model. Both are built anew for
// each request, so a mode change or a change of the MCP tools during a turn
// takes effect at the next request.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "mcp/mcp_tool.hpp"
#include "perms/permissions.hpp"
#include "platform/system_rules.hpp"
#include "tools/tool_context.hpp"

namespace tarnix::agent {

// The operating system and the shell of run_command, as the environment line
// of the system prompt names them.
// The sandbox paragraph describes the system's sandbox: whether it keeps
// commands from deleting files outside the places they may write.
struct Environment {
  std::string_view os;
  std::string_view shell;
  bool sandbox_stops_deletions = false;
};

inline constexpr Environment kWindowsEnvironment{
    "windows", "PowerShell 5.1 (use `;` between commands, not `&&`)", false};
inline constexpr Environment kLinuxEnvironment{"linux", "/bin/bash", true};

// Where commands really run: the command runner starts every command line
// with PowerShell on Windows and with /bin/bash elsewhere, so the model is
// told to write for that shell.
inline constexpr Environment kRunningEnvironment =
    platform::kPowerShellCommands ? kWindowsEnvironment : kLinuxEnvironment;

// kRunningEnvironment with the sandbox that this system really has, as the
// platform layer describes it.
Environment running_environment();

// The system prompt: identity, project and environment lines, the working
// rules, then the paragraphs that apply (sandbox, skills, plan mode, the
// project's instructions). The mode is read under the permission lock; a
// poisoned lock counts as not plan.
std::string build_system_prompt(const tools::ToolContext& tools, std::string_view instructions,
                                base::Guarded<perms::PermissionState>& permissions,
                                const Environment& environment = running_environment());

// The built-in tools, the `skill` tool when the project has skills, then one
// definition per MCP tool in list order.
std::vector<nlohmann::json> build_tool_list(const tools::ToolContext& tools,
                                            std::span<const mcp::McpTool> mcp_tools);

}  // namespace tarnix::agent
