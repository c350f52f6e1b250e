#pragma once
// The pieces of a tool definition offered to the model, in the function-tool
// form: {"function": {"description", "name", "parameters"}, "type":
// "function"}, and the parameter schemas it is made of. Built as nlohmann
// values, so every object writes its keys in ascending order; lists keep the
// order they are built in.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnix::tools {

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

}  // namespace tarnix::tools
