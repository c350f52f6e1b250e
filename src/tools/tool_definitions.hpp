#pragma once
// The pieces of a tool definition offered to the model, in the function-tool
// form: {"function": {"description", "name", "parameters"}, "type":
// "function"}, and the parameter schemas it is made of. Built as nlohmann
// values, so every object writes its keys in ascending order; lists keep the
// order they are built in.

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

// {"type": type}
nlohmann::json typed_schema(std::string_view type);

// {"description": description, "type": "string"} and the integer and boolean
// forms; a boolean may also go without a description.
nlohmann::json string_property(std::string_view description);
nlohmann::json integer_property(std::string_view description);
nlohmann::json boolean_property();
nlohmann::json boolean_property(std::string_view description);

// {"enum": values, "type": "string"}
nlohmann::json string_enum(std::vector<std::string> values);

// {"function": {"description", "name", "parameters"}, "type": "function"}
nlohmann::json function_definition(std::string_view name, std::string_view description,
                                   nlohmann::json parameters);

// One definition: `properties` is the object of parameter schemas, `required`
// the names that must be given (written as a list even when empty).
nlohmann::json tool_definition(std::string_view name, std::string_view description,
                               nlohmann::json properties, const std::vector<std::string>& required);

// The name of a definition in the function-tool form, or null when it has
// none.
const std::string* definition_name(const nlohmann::json& definition);

// `part` with every character other than A-Z, a-z, 0-9 and "-" replaced by
// one "_" (one per character, whatever its length in bytes).
std::string sanitize_tool_name_part(std::string_view part);

// "mcp__" + sanitised server + "__" + sanitised tool name, cut to
// kMcpToolNameLimit characters. Different tools may share a name; the first
// in the list wins.
std::string mcp_tool_name(const McpTool& tool);

// The definition of an MCP tool: its model-facing name, its description cut
// to kMcpToolDescriptionLimit characters, and its input schema when that is a
// JSON object (copied unchanged), else {"properties": {}, "type": "object"}.
nlohmann::json mcp_tool_definition(const McpTool& tool);

// The first tool of `tools` whose model-facing name equals `name` exactly.
std::optional<McpTool> find_mcp_tool(std::span<const McpTool> tools, std::string_view name);

}  // namespace tarnix::tools
