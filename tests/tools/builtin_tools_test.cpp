/*
 * Pins down the tool definitions as JSON and the table that ties tool names to their preparations.
 * Two lookups find a definition or one of its parameters by name, and expect_valid_definition
 * checks the shape that the definitions share. Some tests compare serialized text byte for byte,
 * others compare parsed values, where key order and spacing do not count.
 */
#include "tools/builtin_tools.hpp"

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/tool_lists.hpp"
#include "tools/tool_definitions.hpp"

namespace tools = tarnix::tools;
using nlohmann::json;

using tarnix::testing::kBuiltInNames;
using tarnix::testing::names_of;

namespace {

// The reference points into list, so the list must outlive it. An unknown name throws, which fails
// the test that asked.
const json& find_definition(const std::vector<json>& list, std::string_view name) {
  for (const json& definition : list) {
    if (definition.at("function").at("name") == name) return definition;
  }
  throw std::runtime_error("no definition " + std::string(name));
}

// at throws when a key is absent, so a renamed tool or parameter fails the test instead of giving
// null. The reference again points into list.
const json& parameter(const std::vector<json>& list, std::string_view tool, std::string_view name) {
  return find_definition(list, tool).at("function").at("parameters").at("properties").at(name);
}

// Each definition is a function tool whose required names are its own
// parameters, and every parameter schema has a type.
void expect_valid_definition(const json& definition) {
  // Adds the definition to the failures below, since one test runs this check for many of them. A
  // failed ASSERT ends just this function, and the caller goes on with the next definition.
  SCOPED_TRACE(definition.dump());
  ASSERT_TRUE(definition.is_object());
  EXPECT_EQ(definition.size(), 2u);
  EXPECT_EQ(definition.at("type"), "function");
  const json& function = definition.at("function");
  // The exact size refuses extra keys, and the at calls below prove that the three are name,
  // description and parameters.
  ASSERT_EQ(function.size(), 3u);
  EXPECT_TRUE(function.at("name").is_string());
  EXPECT_FALSE(function.at("description").get<std::string>().empty());
  const json& parameters = function.at("parameters");
  ASSERT_EQ(parameters.size(), 3u);
  EXPECT_EQ(parameters.at("type"), "object");
  const json& properties = parameters.at("properties");
  ASSERT_TRUE(properties.is_object());
  for (const auto& [name, schema] : properties.items()) {
    EXPECT_TRUE(schema.at("type").is_string()) << name;
  }
  ASSERT_TRUE(parameters.at("required").is_array());
  for (const json& name : parameters.at("required")) {
    ASSERT_TRUE(name.is_string());
    EXPECT_TRUE(properties.contains(name.get<std::string>())) << name;
  }
}

TEST(ToolDefinitions, AreValidFunctionToolsInOfferedOrder) {
  const std::vector<json> all = tools::all_tool_definitions();
  EXPECT_EQ(names_of(all), kBuiltInNames);
  for (const json& definition : all) expect_valid_definition(definition);
  expect_valid_definition(tools::skill_tool_definition());

  const std::vector<json> readonly = tools::readonly_tool_definitions();
  ASSERT_EQ(readonly.size(), 5u);
  // The read-only tools are the first five of the full list, so a tool inserted among those five
  // must be in both lists.
  EXPECT_EQ(readonly, std::vector<json>(all.begin(), all.begin() + 5));
}

TEST(ToolDefinitions, ReadFileIsWrittenWithSortedKeys) {
  // nlohmann json keeps object keys sorted, so function comes before type and limit before path,
  // whatever order they were set in.
  EXPECT_EQ(tools::all_tool_definitions().front().dump(),
            R"({"function":{"description":"Read a text file of the project. Lines are returned as )"
            R"(`number<TAB>text`.","name":"read_file","parameters":{"properties":{"limit":)"
            R"({"description":"Number of lines","type":"integer"},"offset":{"description":)"
            R"("First line, from 1","type":"integer"},"path":{"description":"Path relative to )"
            R"(the project folder","type":"string"}},"required":["path"],"type":"object"}},)"
            R"("type":"function"})");
}

TEST(ToolDefinitions, RequiredListsKeepTheirOrderAndListDirHasAnEmptyOne) {
  const std::vector<json> all = tools::all_tool_definitions();
  // Returns a copy of the array and throws when required is absent, so list_dir has to carry an
  // empty array rather than none.
  auto required = [&](std::string_view tool) {
    return find_definition(all, tool).at("function").at("parameters").at("required");
  };
  EXPECT_EQ(required("list_dir"), json::array());
  EXPECT_EQ(required("edit_file"), json({"path", "old_string", "new_string"}));
  EXPECT_EQ(required("process_input"), json({"id", "text"}));
  EXPECT_EQ(required("task"), json({"description", "prompt"}));
}

TEST(ToolDefinitions, ParametersThatMatterWordForWord) {
  const std::vector<json> all = tools::all_tool_definitions();
  EXPECT_EQ(parameter(all, "todo_write", "todos"),
            json::parse(R"({"type":"array","items":{"type":"object","properties":{)"
                        R"("content":{"type":"string"},"status":{"type":"string",)"
                        R"("enum":["pending","in_progress","completed"]}},)"
                        R"("required":["content","status"]}})"));
  EXPECT_EQ(parameter(all, "task", "mode"),
            json::parse(R"({"type":"string","enum":["research","work"]})"));
  // The whole properties object is compared, so an added parameter fails here as well as a changed
  // text.
  EXPECT_EQ(find_definition(all, "run_command").at("function").at("parameters").at("properties"),
            json::parse(R"({
              "command": {"type": "string", "description": "The command line"},
              "timeout_seconds": {"type": "integer", "description": "Default 120, at most 600"},
              "background": {"type": "boolean",
                             "description": "Keep it running and return at once with an id"},
              "unsandboxed": {"type": "boolean", "description": "Run outside the sandbox. Only when a command must write outside the project. The person is asked"}
            })"));
  EXPECT_EQ(parameter(all, "process_output", "wait_seconds"),
            tools::integer_property("Wait this long for output, at most 60"));
  // Equality with an object that holds type alone also shows that the parameter has no
  // description.
  EXPECT_EQ(parameter(all, "search", "ignore_case"), json::parse(R"({"type":"boolean"})"));
  EXPECT_EQ(parameter(all, "edit_file", "replace_all"), json::parse(R"({"type":"boolean"})"));
  EXPECT_EQ(find_definition(all, "run_command").at("function").at("description"),
            "Run one non interactive command line in the project folder (PowerShell on Windows, "
            "sh elsewhere) and return its output. Set background for servers, watchers and "
            "programs that wait for input.");
}

TEST(ToolDefinitions, SkillTool) {
  // file is a property but not in required, so a call may give the name alone.
  EXPECT_EQ(tools::skill_tool_definition().dump(),
            R"({"function":{"description":"Read the instructions of a skill, or a file that )"
            R"(comes with it.","name":"skill","parameters":{"properties":{"file":{"type":)"
            R"("string"},"name":{"type":"string"}},"required":["name"],"type":"object"}},)"
            R"("type":"function"})");
}

// A row without a preparation is answered "Unknown tool" unless the turn
// carries the call out itself, which it does for todo_write and task alone.
TEST(BuiltinTools, NamesAreUniqueAndOnlyTheTurnsOwnToolsGoUnprepared) {
  std::set<std::string_view> names;
  std::vector<std::string_view> unprepared;
  for (const tools::BuiltinTool& tool : tools::builtin_tools()) {
    EXPECT_TRUE(names.insert(tool.name).second) << tool.name;
    // Compares addresses: the lookup must return the row of the table itself, not a copy or
    // another row of that name.
    EXPECT_EQ(tools::find_builtin_tool(tool.name), &tool);
    if (tool.prepare == nullptr) unprepared.push_back(tool.name);
  }
  EXPECT_EQ(unprepared,
            (std::vector<std::string_view>{tools::tool_name::kTodoWrite, tools::tool_name::kTask}));
  // Names match with case, so Read_File does not find read_file.
  EXPECT_EQ(tools::find_builtin_tool("Read_File"), nullptr);
}

}  // namespace
