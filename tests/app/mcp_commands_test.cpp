// connect_project_mcp's per-project cache and the mcp_status command.

#include "app/mcp_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/settings_commands.hpp"
#include "mcp/fake_mcp_server.hpp"
#include "mcp/tool_call.hpp"
#include "support/app/test_transport.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

using nlohmann::json;
using testing::TempDir;

// Runs fake MCP servers as real processes and checks how their connections are cached for each
// project. The fixture's configure writes the project's server file and trusts it, and connect
// loads that configuration and asks the cache for a set. Whether a set was reused is judged by
// pointer equality, by the request ids a server answers with, and by the initialize messages in
// its log. Whether an old server is gone is judged by its process id file. The mcp_status tests
// compare the reported errors, tools and left-out names.
class McpCommandsTest : public ::testing::Test {
 protected:
  // Writes the project's .mcp.json with these servers and trusts it.
  void configure(const json& servers) {
    project.write(".mcp.json", json{{"mcpServers", servers}}.dump());
    // The hash is asked for after the file is written, so the trust given below belongs to the new
    // contents. A changed file has to go through configure again.
    Outcome info = transport.call("project_info", json{{"project", name}}.dump());
    // A fatal assertion in a helper leaves only the helper; the calling test goes on with its next
    // line.
    ASSERT_TRUE(info.ok) << info.value.text;
    const std::string hash = json::parse(info.value.text)["projectMcp"]["hash"];
    ASSERT_TRUE(transport.call("mcp_trust", json{{"project", name}, {"hash", hash}}.dump()).ok);
  }

  json server(const std::string& label, const std::string& mode = "normal") {
    session::ServerConfig c = mcp::test::fake_server(mode, label);
    return {{"command", c.command}, {"args", c.args}};
  }

  // Loads the configuration afresh on each call, so an edited file is noticed here and the cache
  // can compare it with what it was built from.
  std::shared_ptr<const mcp::McpConnectionSet> connect(Reconnect reconnect = Reconnect::No) {
    auto loaded = load_project_extensions(app, name);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return connect_project_mcp(app, name, loaded->extensions, reconnect);
  }

  // Calls the set's first tool, `echo`, and gives the request id it answered.
  static int echo_id(const mcp::McpConnectionSet& set) {
    // The ids go up by one per request on a connection, which lets a test tell a continued
    // connection from a new one. The value -1 stands for a failed call.
    auto echoed = mcp::call_mcp_tool(set.connections, set.tools.at(0), json::object(), {});
    EXPECT_TRUE(echoed) << echoed.error().message;
    return echoed ? json::parse(echoed->text)["id"].get<int>() : -1;
  }

  // A server gets one initialize for each connection, so the count tells how many times the label
  // was started.
  std::size_t initializations(const std::string& label) {
    std::size_t n = 0;
    for (const json& line : mcp::test::server_log(project, label))
      n += line["method"] == "initialize";
    return n;
  }

  // Keeps a server's process id under another label, before a restart
  // overwrites it.
  void remember(const std::string& label, const std::string& as) {
    // The copy fails if the target exists, so each name passed as the second argument can be used
    // once per test.
    std::filesystem::copy_file(project.path() / (label + ".pid"), project.path() / (as + ".pid"));
  }

  TempDir data;
  TempDir project;
  const std::string name = project.path().string();
  TestTransport transport{make_app(data.path(), {"tarnix-desktop"})};
  App& app = transport.app();
};

TEST_F(McpCommandsTest, StatusListsWorkingAndFailingServers) {
  configure({{"good", server("good")}, {"bad", {{"command", "no-such-mcp-server-anywhere"}}}});
  Outcome status = transport.call("mcp_status", json{{"project", name}}.dump());
  ASSERT_TRUE(status.ok) << status.value.text;
  // One failing server leaves the outer error null and does not hide the others. The servers come
  // in name order, "bad" before "good", not as configured.
  EXPECT_EQ(
      status.value.text,
      R"x({"error":null,"servers":[{"error":"Could not start 'no-such-mcp-server-anywhere': )x"
      R"x(No such file or directory (os error 2)","name":"bad","notOffered":[],"tools":[]},)x"
      R"x({"error":null,"name":"good","notOffered":[],"tools":["echo","reply","slow","big"]}]})x");
}

TEST_F(McpCommandsTest, StatusNamesTheToolsLeftOutForARepeatedName) {
  // "x.y" comes before "x_y"; both give the model the names mcp__x_y__...
  configure({{"twins", server("twins", "twins")}, {"x.y", server("x.y")}, {"x_y", server("x_y")}});
  Outcome status = transport.call("mcp_status", json{{"project", name}}.dump());
  ASSERT_TRUE(status.ok) << status.value.text;
  const json servers = json::parse(status.value.text)["servers"];
  ASSERT_EQ(servers.size(), 3u);
  // All three tools stay in the list, though their names become the same mcp__twins__a_b once "."
  // and "/" turn into "_". The first keeps the name, and the other two appear under notOffered.
  EXPECT_EQ(servers[0]["tools"], json({"a.b", "a/b", "a.b"}));
  const std::string twice =
      "Not offered to the model: the tool a.b of twins already has its name "
      "mcp__twins__a_b.";
  EXPECT_EQ(servers[0]["notOffered"],
            json({{{"name", "a/b"}, {"reason", twice}}, {{"name", "a.b"}, {"reason", twice}}}));
  EXPECT_EQ(servers[1]["notOffered"], json::array());
  // The clash also works across servers: each of the four tools of "x_y" meets a name that "x.y"
  // has already taken.
  ASSERT_EQ(servers[2]["notOffered"].size(), 4u);
  EXPECT_EQ(servers[2]["notOffered"][0],
            (json{{"name", "echo"},
                  {"reason",
                   "Not offered to the model: the tool echo of x.y already has its name "
                   "mcp__x_y__echo."}}));
}

TEST_F(McpCommandsTest, StatusOfAProjectWithoutServersOrWithABadFile) {
  EXPECT_EQ(transport.call("mcp_status", json{{"project", name}}.dump()),
            (Outcome{true, JsonText::raw(R"({"error":null,"servers":[]})")}));
  // The empty set is cached as well, under the project path as it was given.
  ASSERT_TRUE(app.mcp_cache.lock().table().at(name).set->statuses.empty());

  // A configuration file in the data folder that cannot be parsed makes the call succeed with its
  // error filled in. A project path that is not a folder fails the call itself, as below.
  data.write("mcp.json", "{not json");
  Outcome bad = transport.call("mcp_status", json{{"project", name}}.dump());
  ASSERT_TRUE(bad.ok);
  EXPECT_EQ(json::parse(bad.value.text)["error"],
            "The MCP configuration is not valid: key must be a string at line 1 column 2");

  EXPECT_EQ(transport.call("mcp_status", json{{"project", project.write("f", "").string()}}.dump()),
            (Outcome{false, JsonText::string("The project path is not a folder.")}));
}

TEST_F(McpCommandsTest, SetIsReusedWhileTheConfigurationStaysAndRebuiltAfterAChange) {
  configure({{"a", server("a")}});
  auto first = connect();
  const int id = echo_id(*first);
  auto again = connect();
  EXPECT_EQ(again, first);
  EXPECT_EQ(echo_id(*again), id + 1);  // the same connection goes on
  EXPECT_EQ(initializations("a"), 1u);
  // Released so that first is the only reference the test still holds; otherwise the old server
  // would outlive the check further down.
  again.reset();
  remember("a", "first");

  // A disabled server still changes the configuration and so forces a rebuild, but it is not
  // started and gets no status, which leaves one entry.
  json disabled = server("b");
  disabled["disabled"] = true;
  configure({{"a", server("a")}, {"b", disabled}});
  auto rebuilt = connect();
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(initializations("a"), 2u);  // the whole set is started again
  EXPECT_EQ(rebuilt->statuses.size(), 1u);
  EXPECT_EQ(connect(), rebuilt);
  first.reset();  // the cache dropped its reference at the rebuild
  // Dropping the last reference to a set ends its server processes.
  EXPECT_TRUE(mcp::test::server_ended(project, "first"));

  // Another spelling of the same folder is another entry.
  auto loaded = load_project_extensions(app, name);
  ASSERT_TRUE(loaded);
  // The cache key is the path's text, so a trailing slash starts the server a third time.
  EXPECT_NE(connect_project_mcp(app, name + "/", loaded->extensions, Reconnect::No), rebuilt);
  EXPECT_EQ(initializations("a"), 3u);
}

TEST_F(McpCommandsTest, StatusRebuildsWhileAHolderKeepsTheOldSet) {
  configure({{"a", server("a")}});
  auto held = connect();
  remember("a", "held");
  // The configuration has not changed, so the new set comes from mcp_status, which always connects
  // afresh.
  ASSERT_TRUE(transport.call("mcp_status", json{{"project", name}}.dump()).ok);
  auto next = connect();
  EXPECT_NE(next, held);
  // One start belongs to the held set and one to mcp_status; the connect in between took the set
  // that mcp_status left in the cache.
  EXPECT_EQ(initializations("a"), 2u);  // no build after the status's own
  EXPECT_GE(echo_id(*held), 0);         // the old set still serves its holder
  held.reset();
  EXPECT_TRUE(mcp::test::server_ended(project, "held"));
}

// While a build waits for a server that never answers, the other task
// commands are answered, even with one worker in the task pool.
TEST(McpCacheWait, ABuildThatWaitsHoldsNoWorker) {
  TempDir data;
  TempDir project;
  const std::string name = project.path().string();
  // The last argument limits the task pool to one worker, so a build that blocked it would stall
  // everything sent afterwards.
  TestTransport transport(make_app(data.path(), {"tarnix-desktop"}), {}, command_table(), 1);
  // Bounds how long the silent server is waited for. It must stay longer than the four seconds
  // allowed to the other commands.
  transport.app().mcp_cache.limits.initialize = std::chrono::seconds(5);
  const session::ServerConfig silent = mcp::test::fake_server("silent_init", "silent");
  project.write(
      ".mcp.json",
      json{{"mcpServers", {{"silent", {{"command", silent.command}, {"args", silent.args}}}}}}
          .dump());
  const std::string hash =
      json::parse(transport.call("project_info", json{{"project", name}}.dump())
                      .value.text)["projectMcp"]["hash"];
  ASSERT_TRUE(transport.call("mcp_trust", json{{"project", name}, {"hash", hash}}.dump()).ok);

  // Taken before the first send. The build cannot time out until five seconds after this, so an
  // answer within four seconds cannot have waited for the build to end.
  const auto start = std::chrono::steady_clock::now();
  auto status = transport.send("mcp_status", json{{"project", name}}.dump());
  std::vector<std::future<Outcome>> others;
  for (int i = 0; i < 10; ++i) {
    // Both commands get the same arguments, the query included, although they alternate.
    others.push_back(transport.send(i % 2 ? "git_status" : "project_files",
                                    json{{"project", name}, {"query", "x"}}.dump()));
  }
  for (auto& other : others) {
    ASSERT_EQ(other.wait_until(start + std::chrono::seconds(4)), std::future_status::ready);
    EXPECT_TRUE(other.get().ok);
  }
  // The build is still waiting, so the ten answers above did come while it was running.
  EXPECT_NE(status.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  // Checked before get, which would otherwise block without limit if the time limit did not work.
  ASSERT_EQ(status.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Outcome waited = status.get();
  ASSERT_TRUE(waited.ok) << waited.value.text;
  EXPECT_EQ(json::parse(waited.value.text)["servers"][0]["error"],
            "The MCP server did not answer initialize in time.");
}

}  // namespace
}  // namespace tarnix::app
