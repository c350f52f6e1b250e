#include "tools/tool_definitions.hpp"

#include <algorithm>
#include <utility>

#include "base/utf8.hpp"

namespace tarnix::tools {

using nlohmann::json;

json typed_schema(std::string_view type) {
  json schema = json::object();
  schema["type"] = type;
  return schema;
}

namespace {

json described(std::string_view type, std::string_view description) {
  json schema = typed_schema(type);
  schema["description"] = description;
  return schema;
}

}  // namespace

json string_property(std::string_view description) {
  return described("string", description);
}

json integer_property(std::string_view description) {
  return described("integer", description);
}

json boolean_property() {
  return typed_schema("boolean");
}

json boolean_property(std::string_view description) {
  return described("boolean", description);
}

json string_enum(std::vector<std::string> values) {
  json schema = typed_schema("string");
  schema["enum"] = std::move(values);
  return schema;
}

json function_definition(std::string_view name, std::string_view description, json parameters) {
  json function = json::object();
  function["name"] = name;
  function["description"] = description;
  function["parameters"] = std::move(parameters);
  json definition = typed_schema("function");
  definition["function"] = std::move(function);
  return definition;
}

json tool_definition(std::string_view name, std::string_view description, json properties,
                     const std::vector<std::string>& required) {
  json parameters = typed_schema("object");
  parameters["properties"] = std::move(properties);
  parameters["required"] = json::array();
  for (const std::string& item : required) parameters["required"].push_back(item);
  return function_definition(name, description, std::move(parameters));
}

const std::string* definition_name(const json& definition) {
  if (!definition.is_object()) return nullptr;
  auto function = definition.find("function");
  if (function == definition.end() || !function->is_object()) return nullptr;
  auto name = function->find("name");
  if (name == function->end() || !name->is_string()) return nullptr;
  return name->get_ptr<const std::string*>();
}

std::string sanitize_tool_name_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  while (!part.empty()) {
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
  if (name.size() > kMcpToolNameLimit) name.resize(kMcpToolNameLimit);  // all ASCII
  return name;
}

json mcp_tool_definition(const McpTool& tool) {
  json parameters;
  if (tool.input_schema.is_object()) {
    parameters = tool.input_schema;
  } else {
    parameters = typed_schema("object");
    parameters["properties"] = json::object();
  }
  return function_definition(mcp_tool_name(tool),
                             cut_chars(tool.description, kMcpToolDescriptionLimit),
                             std::move(parameters));
}

std::optional<McpTool> find_mcp_tool(std::span<const McpTool> tools, std::string_view name) {
  for (const McpTool& tool : tools) {
    if (mcp_tool_name(tool) == name) return tool;
  }
  return std::nullopt;
}

}  // namespace tarnix::tools
