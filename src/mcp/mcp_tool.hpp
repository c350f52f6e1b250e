#pragma once
// One tool of a connected MCP server, the name the model calls it by, its
// definition offered to the model, and the list of tools offered to the
// main agent with the MCP tools after the built-in ones.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnix::mcp {

// One tool as its server's tools/list reply gave it.
struct McpTool {
  std::string server;           // the server's name, the key of its configuration entry
  std::string name;             // the tool's own name as the server sent it
  std::string description;      // possibly empty
  nlohmann::json input_schema;  // any JSON value; null when the server sent none
};

inline constexpr std::size_t kMcpToolNameLimit = 64;           // characters
inline constexpr std::size_t kMcpToolDescriptionLimit = 1024;  // characters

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

// Whether the `skill` tool is offered: the project has skills.
enum class OfferSkillTool : bool { No, Yes };

// The list offered to the main agent: the built-in tools, the `skill` tool
// when asked for, then one definition per MCP tool in list order.
std::vector<nlohmann::json> offered_tool_definitions(OfferSkillTool skill_tool,
                                                     std::span<const McpTool> mcp_tools);

}  // namespace tarnix::mcp
