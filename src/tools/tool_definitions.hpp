#pragma once
// The tool definitions offered to the model with every chat request, in the
// function-tool form: {"function": {"description", "name", "parameters"},
// "type": "function"}. Built as nlohmann values, so every object writes its
// keys in ascending order; lists keep the order they are built in.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnix::tools {

// One tool of a connected MCP server. The MCP client will own this record;
// it is declared here with only what the tool list and the name lookup read.
struct McpTool {
  std::string server;           // the server's name, the key of its configuration entry
  std::string name;             // the tool's own name as the server sent it
  std::string description;      // possibly empty
  nlohmann::json input_schema;  // any JSON value; null when the server sent none
};

inline constexpr std::size_t kMcpToolNameLimit = 64;           // characters
inline constexpr std::size_t kMcpToolDescriptionLimit = 1024;  // characters

// {"description": description, "type": "string"} and the integer form.
nlohmann::json string_property(std::string_view description);
nlohmann::json integer_property(std::string_view description);

// One definition: `properties` is the object of parameter schemas, `required`
// the names that must be given (written as a list even when empty).
nlohmann::json tool_definition(std::string_view name, std::string_view description,
                               nlohmann::json properties, const std::vector<std::string>& required);

// read_file, list_dir, glob, search, web_fetch: the tools that only read, and
// the whole tool list of a research helper. Built anew on every call.
std::vector<nlohmann::json> readonly_tool_definitions();

// The thirteen built-in tools in the order they are offered: the read-only
// five, then edit_file, write_file, run_command, process_output,
// process_input, process_kill, todo_write, task. Built anew on every call.
std::vector<nlohmann::json> all_tool_definitions();

// The `skill` tool, offered after the built-in tools when the project has
// skills.
nlohmann::json skill_tool_definition();

// The list offered to the main agent: the built-in tools, the `skill` tool
// when `has_skills`, then one definition per MCP tool in list order.
std::vector<nlohmann::json> offered_tool_definitions(bool has_skills,
                                                     std::span<const McpTool> mcp_tools);

// `offered` without the definitions named `task` and `todo_write`: a work
// helper can neither start helpers nor change the to-do list.
std::vector<nlohmann::json> work_helper_tool_definitions(std::vector<nlohmann::json> offered);

// `part` with every character other than A-Z, a-z, 0-9 and "-" replaced by
// one "_" (one per character, whatever its length in bytes).
std::string sanitize_tool_name_part(std::string_view part);

// "mcp__" + sanitised server + "__" + sanitised tool name, cut to 64
// characters. Different tools may share a name; the first in the list wins.
std::string mcp_tool_name(const McpTool& tool);

// The definition of an MCP tool: its model-facing name, its description cut
// to 1024 characters, and its input schema when that is a JSON object (copied
// unchanged), else {"properties": {}, "type": "object"}.
nlohmann::json mcp_tool_definition(const McpTool& tool);

// The first tool of `tools` whose model-facing name equals `name` exactly.
std::optional<McpTool> find_mcp_tool(std::span<const McpTool> tools, std::string_view name);

}  // namespace tarnix::tools
