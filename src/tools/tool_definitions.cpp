/*
 * Assembles tool definitions as JSON from the inside out, and reads the name back from a finished
 * one. The builders rest on typed_schema and add their own keys to it. They take names,
 * descriptions and schemas as given; only definition_name tests the shape of its input.
 */
#include "tools/tool_definitions.hpp"

#include <utility>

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

// The wrapper puts the name one level down, under "function", where definition_name looks for it.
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
  // Set before the loop, which adds nothing for an empty list: a key left without a value would be
  // written as null.
  parameters["required"] = json::array();
  for (const std::string& item : required) parameters["required"].push_back(item);
  return function_definition(name, description, std::move(parameters));
}

// The pointer leads into `definition`, so it holds only while that value lives unchanged. An empty
// name gives a pointer to an empty string, not null.
const std::string* definition_name(const json& definition) {
  if (!definition.is_object()) return nullptr;
  auto function = definition.find("function");
  if (function == definition.end() || !function->is_object()) return nullptr;
  auto name = function->find("name");
  if (name == function->end() || !name->is_string()) return nullptr;
  return name->get_ptr<const std::string*>();
}

}  // namespace tarnix::tools
