#pragma once
// The built-in tools, one row each: the name the model calls it by, the
// definition offered to the model, the preparation of a call and the agents
// that are offered it. The rows stand in the order the tools are offered.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "tools/prepared_call.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_definitions.hpp"

namespace tarnix::tools {

// The names the model calls the built-in tools by.
namespace tool_name {
inline constexpr std::string_view kReadFile = "read_file";
inline constexpr std::string_view kListDir = "list_dir";
inline constexpr std::string_view kGlob = "glob";
inline constexpr std::string_view kSearch = "search";
inline constexpr std::string_view kWebFetch = "web_fetch";
inline constexpr std::string_view kEditFile = "edit_file";
inline constexpr std::string_view kWriteFile = "write_file";
inline constexpr std::string_view kRunCommand = "run_command";
inline constexpr std::string_view kProcessOutput = "process_output";
inline constexpr std::string_view kProcessInput = "process_input";
inline constexpr std::string_view kProcessKill = "process_kill";
inline constexpr std::string_view kTodoWrite = "todo_write";
inline constexpr std::string_view kTask = "task";
inline constexpr std::string_view kSkill = "skill";
}  // namespace tool_name

// The agents a tool is offered to.
enum class Audience {
  Everyone,   // the main agent and every helper: the tools that only read
  Workers,    // the main agent and work helpers
  MainAgent,  // the main agent alone: a helper neither starts helpers nor changes the to-do list
  Skills,     // the main agent and work helpers, when the project has skills
};

// The parameters of a definition: the object of parameter schemas and the
// names that must be given.
struct ToolParameters {
  nlohmann::json properties;
  std::vector<std::string> required;
};

struct BuiltinTool {
  std::string_view name;
  std::string_view description;
  ToolParameters (*parameters)();
  // Null for the calls the turn carries out itself (todo_write, task).
  ToolPreparation prepare;
  Audience audience;
};

// Every built-in tool, in the order they are offered.
std::span<const BuiltinTool> builtin_tools();

// The row named `name` exactly, or null.
const BuiltinTool* find_builtin_tool(std::string_view name);

// The definition offered to the model. Built anew on every call.
nlohmann::json builtin_tool_definition(const BuiltinTool& tool);

// The tools offered to everyone (read_file, list_dir, glob, search,
// web_fetch): the whole tool list of a research helper.
std::vector<nlohmann::json> readonly_tool_definitions();

// The built-in tools offered to the main agent of a project without skills,
// in the order they are offered.
std::vector<nlohmann::json> all_tool_definitions();

// The `skill` tool, offered after the others when the project has skills.
nlohmann::json skill_tool_definition();

// `offered` without the definitions of the tools offered to the main agent
// alone.
std::vector<nlohmann::json> work_helper_tool_definitions(std::vector<nlohmann::json> offered);

// Checks one call of a built-in tool. `args` is the parsed argument value;
// when it is not an object every argument counts as missing. Reads files and
// their metadata, writes nothing. The error is the text the model gets;
// a tool that the turn carries out itself is unknown here.
Result<PreparedCall> prepare_tool_call(const ToolContext& context, std::string_view name,
                                       const nlohmann::json& args);

}  // namespace tarnix::tools
