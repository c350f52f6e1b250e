/*
 * Builds the definitions offered to the model and finds the tool behind a name the model calls.
 * Both directions go through mcp_tool_name: the name loses information and cannot be reversed, so
 * the lookup computes it again for the tools in turn and compares. A change to the naming
 * therefore reaches definitions and lookup together.
 */
#include "mcp/mcp_tool.hpp"

#include <algorithm>
#include <utility>

#include "base/utf8.hpp"
#include "tools/builtin_tools.hpp"
#include "tools/tool_definitions.hpp"

namespace tarnix::mcp {

using nlohmann::json;

std::string sanitize_tool_name_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  while (!part.empty()) {
    // The floor of 1 keeps the loop advancing even if cut_chars gives back nothing. A two-byte "é"
    // has length 2 and so becomes a single "_".
    const std::size_t length = std::max<std::size_t>(cut_chars(part, 1).size(), 1);
    const char c = part.front();
    const bool kept = length == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                      (c >= '0' && c <= '9') || c == '-');
    out.push_back(kept ? c : '_');
    part.remove_prefix(length);
  }
  return out;
}

std::string mcp_tool_name(const McpTool& tool) {
  std::string name =
      "mcp__" + sanitize_tool_name_part(tool.server) + "__" + sanitize_tool_name_part(tool.name);
  // The fixed parts take 7 of the 64 characters, so a 30-character server name leaves 27 for the
  // tool.
  if (name.size() > kMcpToolNameLimit) name.resize(kMcpToolNameLimit);  // all ASCII
  return name;
}

json mcp_tool_definition(const McpTool& tool) {
  json parameters;
  if (tool.input_schema.is_object()) {
    parameters = tool.input_schema;
  } else {
    parameters = tools::typed_schema("object");
    parameters["properties"] = json::object();
  }
  return tools::function_definition(mcp_tool_name(tool),
                                    cut_chars(tool.description, kMcpToolDescriptionLimit),
                                    std::move(parameters));
}

std::optional<McpTool> find_mcp_tool(std::span<const McpTool> tools, std::string_view name) {
  for (const McpTool& tool : tools) {
    if (mcp_tool_name(tool) == name) return tool;
  }
  return std::nullopt;
}

std::vector<json> offered_tool_definitions(OfferSkillTool skill_tool,
                                           std::span<const McpTool> mcp_tools) {
  std::vector<json> list = tools::all_tool_definitions();
  if (skill_tool == OfferSkillTool::Yes) list.push_back(tools::skill_tool_definition());
  for (const McpTool& tool : mcp_tools) list.push_back(mcp_tool_definition(tool));
  return list;
}

}  // namespace tarnix::mcp
