/*
 * Starts small groups of fake MCP servers through connect_mcp_servers and checks the set that
 * comes back: a status for each server tried, the tools to offer, the hidden ones and the live
 * connections. The first argument of fake_server picks its behaviour; the second is a tag by which
 * a test can later look for traces of that process in the temporary directory. The last test needs
 * no process and checks only how tools with clashing names are split.
 */
#include "mcp/connection_set.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_mcp_server.hpp"
#include "mcp/mcp_tool.hpp"
#include "mcp/server_connection.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin_tools.hpp"

namespace tarnix::mcp {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// Joins server and tool so that one comparison covers owner, name and order.
Strings names(const std::vector<McpTool>& tools) {
  Strings out;
  for (const McpTool& t : tools) out.push_back(t.server + "/" + t.name);
  return out;
}

// GoogleTest builds a new fixture for each test, so pid files from one test cannot mislead
// another.
class ConnectionSet : public ::testing::Test {
 protected:
  tarnix::testing::TempDir dir;
};

TEST_F(ConnectionSet, ConnectsEnabledServersInNameOrderAndRecordsFailures) {
  session::ServerConfig missing;
  missing.command = "no-such-mcp-server-anywhere";
  session::ServerConfig off = test::fake_server("normal", "off");
  off.disabled = true;
  // The map sorts by name, so the servers are visited as a, b, c, d although b is written first.
  // Only three statuses follow, because d is disabled.
  const std::map<std::string, session::ServerConfig> servers = {
      {"b", test::fake_server("empty_cursor", "b")},
      {"a", test::fake_server("normal", "a")},
      {"c", missing},
      {"d", off},
  };

  auto set = connect_mcp_servers(dir.path(), servers);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->statuses.size(), 3u);
  EXPECT_EQ(set->statuses[0], (McpServerStatus{"a", {"echo", "reply", "slow", "big"}, {}}));
  EXPECT_EQ(set->statuses[1], (McpServerStatus{"b", {}, {}}));  // no tools, yet connected
  // The failure is the connection's own text (the system's, for a program
  // that is not found).
  auto refused = connect_mcp_server(dir.path(), "c", missing);
  ASSERT_FALSE(refused);
  // Only the prefix is fixed, as the rest is system text that differs between platforms. The set's
  // status is then compared with this whole message.
  EXPECT_TRUE(
      refused.error().message.starts_with("Could not start 'no-such-mcp-server-anywhere': "))
      << refused.error().message;
  EXPECT_EQ(set->statuses[2], (McpServerStatus{"c", {}, refused.error().message}));
  EXPECT_EQ(names(set->tools), (Strings{"a/echo", "a/reply", "a/slow", "a/big"}));
  // The failed server c leaves a status but no connection, while b keeps its connection although
  // it has no tools.
  EXPECT_EQ(set->connections.size(), 2u);
  EXPECT_TRUE(set->connections.contains("a"));
  EXPECT_TRUE(set->connections.contains("b"));
  // The disabled server was never started.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "off.pid"));
}

TEST_F(ConnectionSet, NoServersGiveAnEmptySet) {
  auto set = connect_mcp_servers(dir.path(), {});
  EXPECT_TRUE(set->tools.empty());
  EXPECT_TRUE(set->statuses.empty());
  EXPECT_TRUE(set->connections.empty());
}

TEST_F(ConnectionSet, ToolsWhoseModelFacingNamesMeetAreOfferedOnce) {
  // "a.b" and "a/b" both become mcp__s__a_b; the server lists "a.b" twice.
  auto set = connect_mcp_servers(dir.path(), {{"s", test::fake_server("twins", "t")}});
  ASSERT_EQ(set->statuses.size(), 1u);
  // The status repeats the server's list in full, duplicates included. Of the three tools only the
  // first is offered; the other two go to hidden_tools, even the exact repeat.
  EXPECT_EQ(set->statuses[0].tools, (Strings{"a.b", "a/b", "a.b"}));
  EXPECT_EQ(names(set->tools), Strings{"s/a.b"});
  EXPECT_EQ(names(set->hidden_tools), (Strings{"s/a/b", "s/a.b"}));

  // Offered after the built-in tools, under one name.
  const auto offered = offered_tool_definitions(OfferSkillTool::No, set->tools);
  // Three listed tools add just one definition, and it comes last.
  EXPECT_EQ(offered.size(), tools::all_tool_definitions().size() + 1);
  EXPECT_EQ(offered.back()["function"]["name"], "mcp__s__a_b");
}

TEST_F(ConnectionSet, DroppingTheLastHolderEndsTheServers) {
  auto set = connect_mcp_servers(dir.path(), {{"a", test::fake_server("normal", "a")}});
  ASSERT_EQ(set->connections.size(), 1u);
  // The set owns the connections and this is its only holder, so the reset must end the process
  // before the next line looks for it.
  set.reset();
  EXPECT_TRUE(test::server_ended(dir, "a"));
}

TEST(OfferedMcpTools, KeepsTheFirstOfEveryModelFacingName) {
  // "mcp__" (5), the server (60) and "__" (2) make 67 characters, so the cut at 64 falls inside
  // the server part. "one" and "two" are both lost and the names become equal. "x-y" keeps its
  // dash and does not clash with "x.y".
  const std::string long_server(60, 's');
  const std::vector<McpTool> tools = {
      {"x.y", "run", "", Json()},       {"x/y", "run", "", Json()},        // mcp__x_y__run twice
      {"x-y", "run", "", Json()},       {long_server, "one", "", Json()},  // cut at 64
      {long_server, "two", "", Json()}, {"x.y", "other", "", Json()},
  };
  OfferedMcpTools split = offered_mcp_tools(tools);
  EXPECT_EQ(names(split.offered),
            (Strings{"x.y/run", "x-y/run", long_server + "/one", "x.y/other"}));
  EXPECT_EQ(names(split.hidden), (Strings{"x/y/run", long_server + "/two"}));
}

}  // namespace
}  // namespace tarnix::mcp
