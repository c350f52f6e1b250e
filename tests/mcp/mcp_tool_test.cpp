/*
 * Checks how the tools of MCP servers become function definitions listed after the built-in ones,
 * and how an offered name leads back to its tool. `mcp_tool_name` joins the sanitised server and
 * tool names and cuts the result, and `find_mcp_tool` is asked for that same final name. The tests
 * work on plain values, so no server is started.
 */
#include "mcp/mcp_tool.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/tool_lists.hpp"
#include "tools/builtin_tools.hpp"

namespace mcp = tarnix::mcp;
namespace tools = tarnix::tools;
using nlohmann::json;

using tarnix::testing::kBuiltInNames;
using tarnix::testing::names_of;

namespace {

TEST(ToolDefinitions, OfferedListsAndHelperSets) {
  const std::vector<mcp::McpTool> mcp_tools = {{"files", "stat", "", nullptr},
                                               {"web", "get", "", nullptr}};

  // The lists are compared as vectors, so the order counts too: built-in tools, then `skill`, then
  // the MCP tools in the order given.
  std::vector<std::string> expected = kBuiltInNames;
  EXPECT_EQ(names_of(mcp::offered_tool_definitions(mcp::OfferSkillTool::No, {})), expected);

  expected.push_back("skill");
  expected.push_back("mcp__files__stat");
  expected.push_back("mcp__web__get");
  const std::vector<json> offered =
      mcp::offered_tool_definitions(mcp::OfferSkillTool::Yes, mcp_tools);
  EXPECT_EQ(names_of(offered), expected);

  // Helpers get the offered list without these two; what remains, MCP tools included, keeps its
  // order.
  std::erase(expected, "task");
  std::erase(expected, "todo_write");
  EXPECT_EQ(names_of(tools::work_helper_tool_definitions(offered)), expected);
}

TEST(McpToolDefinitions, SanitisesEachPartPerCharacter) {
  struct Case {
    std::string_view in, out;
  };
  // One `_` stands for each replaced character, not for each byte. Different inputs can give the
  // same part: `my.server` becomes what `my_server` already is.
  const Case cases[] = {
      {"plain_Name-42", "plain_Name-42"},
      {"my.server", "my_server"},
      {"read file", "read_file"},
      {"a/b:c\td", "a_b_c_d"},
      {"caf\xc3\xa9", "caf_"},      // one accented letter, two bytes
      {"\xf0\x9f\x98\x80x", "_x"},  // four bytes, one character
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mcp::sanitize_tool_name_part(c.in), c.out) << c.in;

  EXPECT_EQ(mcp::mcp_tool_name({"my.server", "read file", "", nullptr}),
            "mcp__my_server__read_file");
}

TEST(McpToolDefinitions, NameIsCutTo64AndLookupUsesTheCutName) {
  // "mcp__" + 40 + "__" + 23 = 70 characters.
  const mcp::McpTool tool{std::string(40, 's'), std::string(23, 't'), "", nullptr};
  const std::string full = "mcp__" + tool.server + "__" + tool.name;
  ASSERT_EQ(full.size(), 70u);
  const std::string name = mcp::mcp_tool_name(tool);
  // The prefix, server and separator take 47 of the 64 characters, so 17 of the tool name's 23 are
  // left.
  EXPECT_EQ(name, full.substr(0, 64));

  const std::vector<mcp::McpTool> list = {{"a", "b", "", nullptr}, tool};
  ASSERT_TRUE(mcp::find_mcp_tool(list, name).has_value());
  EXPECT_EQ(mcp::find_mcp_tool(list, name)->name, tool.name);
  // The uncut name was not offered, so it finds nothing, and neither does a bare tool name without
  // prefix and server.
  EXPECT_FALSE(mcp::find_mcp_tool(list, full).has_value());
  EXPECT_FALSE(mcp::find_mcp_tool(list, "read_file").has_value());
  EXPECT_FALSE(mcp::find_mcp_tool({}, "mcp__a__b").has_value());
}

TEST(McpToolDefinitions, CollidingNamesReachTheFirstTool) {
  const std::vector<mcp::McpTool> list = {{"s", "a.b", "first", nullptr},
                                          {"s", "a/b", "second", nullptr}};
  // `a.b` and `a/b` both become `a_b`. The definitions do not differ in name, and the lookup
  // returns the earlier list entry.
  EXPECT_EQ(mcp::mcp_tool_definition(list[0]).at("function").at("name"),
            mcp::mcp_tool_definition(list[1]).at("function").at("name"));
  EXPECT_EQ(mcp::find_mcp_tool(list, "mcp__s__a_b")->description, "first");
}

TEST(McpToolDefinitions, DescriptionIsCutAt1024Characters) {
  // 2000 two-byte characters: the cut is by characters, never inside one.
  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "\xc3\xa9";
  const json definition = mcp::mcp_tool_definition({"s", "t", long_text, nullptr});
  // 1024 characters of two bytes each make 2048 bytes.
  EXPECT_EQ(definition.at("function").at("description"), long_text.substr(0, 2048));

  EXPECT_EQ(mcp::mcp_tool_definition({"s", "t", "", nullptr}).at("function").at("description"), "");
}

TEST(McpToolDefinitions, ParametersAreTheSchemaObjectOrAnEmptyObjectSchema) {
  const json fallback = json::parse(R"({"type":"object","properties":{}})");
  const json object_schema =
      json::parse(R"({"type":"object","x-extra":[1,2],"properties":{"q":{"type":"string"}}})");
  struct Case {
    json schema, parameters;
  };
  // An object is passed on unchanged, even an empty one or one with unknown keys. A schema of any
  // other type is replaced by the fallback.
  const Case cases[] = {
      {object_schema, object_schema},
      {json::object(), json::object()},
      {nullptr, fallback},
      {json::array({1}), fallback},
      {"object", fallback},
      {3, fallback},
      {true, fallback},
  };
  for (const Case& c : cases) {
    const json definition = mcp::mcp_tool_definition({"srv", "tool", "Does it.", c.schema});
    EXPECT_EQ(definition, json({{"type", "function"},
                                {"function",
                                 {{"name", "mcp__srv__tool"},
                                  {"description", "Does it."},
                                  {"parameters", c.parameters}}}}))
        << c.schema.dump();
  }
}

}  // namespace
