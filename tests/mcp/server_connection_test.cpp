/*
 * Checks how a connection to an MCP server is set up, used and ended, over a child process's
 * standard streams and over HTTP. Setting up sends initialize, then the initialized notification,
 * then tools/list page by page; the result carries the live connection and the gathered tools. The
 * stdio tests read the messages a fake server logged in the temporary directory, while the HTTP
 * tests ask an in-process server which methods, answers and session deletions it saw. Later tests
 * send tools/call on the finished connection to see how it treats server requests, overlong
 * replies and lost sessions.
 */
#include "mcp/server_connection.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_mcp_server.hpp"
#include "mcp/messages.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::mcp {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Keeps the order of the list, so one comparison checks both which tools were found and the order
// of their pages.
std::vector<std::string> names(const std::vector<McpTool>& tools) {
  std::vector<std::string> out;
  for (const McpTool& t : tools) out.push_back(t.name);
  return out;
}

class ServerConnection : public ::testing::Test {
 protected:
  // Both the server's project folder and the place its log and pid files are looked up; a second
  // server in one test needs its own tag to keep its files apart.
  tarnix::testing::TempDir dir;
};

// Setting up takes ids 1 to 3: initialize has 1, the notification carries none, and the two list
// requests have 2 and 3. The log therefore holds four messages for three ids.
TEST_F(ServerConnection, InitialisesAndGathersTheToolsOfEveryPage) {
  auto connected = connect_mcp_server(dir.path(), "files", test::fake_server("normal", "s"));
  ASSERT_TRUE(connected) << connected.error().message;
  ASSERT_TRUE(connected->connection);

  // Entries without a text name are skipped; the pages keep their order.
  ASSERT_EQ(names(connected->tools), (std::vector<std::string>{"echo", "reply", "slow", "big"}));
  const McpTool& echo = connected->tools[0];
  EXPECT_EQ(echo.server, "files");
  EXPECT_EQ(echo.description, "Echoes its arguments.");
  EXPECT_EQ(echo.input_schema["properties"]["x"]["type"], "string");
  EXPECT_EQ(connected->tools[1].description, "");  // a number is no description
  // A schema is passed on as the server gave it, even when it is no object; a tool without one
  // gets null rather than an empty object.
  EXPECT_EQ(connected->tools[1].input_schema, Json::array({1}));
  EXPECT_TRUE(connected->tools[2].input_schema.is_null());

  const auto log = test::server_log(dir, "s");
  ASSERT_EQ(log.size(), 4u);
  // The full text is compared, so a change to the announced name, version, protocol version or
  // capabilities must be made here as well.
  EXPECT_EQ(message_text(log[0]),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"Tarnix Desktop","version":"0.2.0"},)"
            R"("protocolVersion":"2025-06-18"}})");
  EXPECT_EQ(message_text(log[1]), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(message_text(log[2]), R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(message_text(log[3]),
            R"({"id":3,"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"page2"}})");
}

// The page limit cuts the list without failing the connection. With one tool a page, t2 to t21
// makes twenty. The log has 22 entries: initialize, the notification and twenty list requests, the
// last of them carrying the cursor c20 although the server would go on.
TEST_F(ServerConnection, StopsListingAfterTwentyPages) {
  auto connected = connect_mcp_server(dir.path(), "s", test::fake_server("endless", "e"));
  ASSERT_TRUE(connected) << connected.error().message;
  ASSERT_EQ(connected->tools.size(), kMaxToolListPages);
  EXPECT_EQ(connected->tools.front().name, "t2");
  EXPECT_EQ(connected->tools.back().name, "t21");
  const auto log = test::server_log(dir, "e");
  ASSERT_EQ(log.size(), 22u);
  EXPECT_EQ(log.back()["params"]["cursor"], "c20");
}

// An empty string still counts as a cursor and is sent back as it came. The log shows initialize,
// the notification, a list request without a cursor and one with the empty cursor; the null in the
// second answer stops the loop.
TEST_F(ServerConnection, AnEmptyCursorAsksOnceMoreAndANullOneEndsTheList) {
  auto connected = connect_mcp_server(dir.path(), "s", test::fake_server("empty_cursor", "c"));
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_TRUE(connected->tools.empty());
  const auto log = test::server_log(dir, "c");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3]["params"], (Json{{"cursor", ""}}));
}

TEST_F(ServerConnection, ToolsThatAreNoListAddNothingAndAnOddInitialiseIsAccepted) {
  auto listed = connect_mcp_server(dir.path(), "s", test::fake_server("no_tools", "n"));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_TRUE(listed->tools.empty());
  EXPECT_EQ(test::server_log(dir, "n").size(), 3u);  // a numeric cursor ends the list

  auto odd = connect_mcp_server(dir.path(), "s", test::fake_server("odd_init", "o"));
  EXPECT_TRUE(odd) << odd.error().message;
}

// A failed set-up hands back no connection that could end the server later, so the process has to
// be gone by the time the error is returned.
TEST_F(ServerConnection, FailuresGiveTheirTextsAndEndTheServer) {
  struct Case {
    std::string mode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"init_error", "no thanks"},
      {"list_error", "The MCP server returned an error."},
      {"silent_init", "The MCP server did not answer initialize in time."},
  };
  McpLimits limits;
  // Shortened for the silent server, which would otherwise hold the test for the whole default
  // limit.
  limits.initialize = 1s;
  for (const Case& c : cases) {
    // The mode doubles as the tag of the server's files, so server_ended looks at the process of
    // this case and not at that of an earlier one.
    auto connected = connect_mcp_server(dir.path(), "s", test::fake_server(c.mode, c.mode), limits);
    ASSERT_FALSE(connected) << c.mode;
    EXPECT_EQ(connected.error().message, c.error) << c.mode;
    EXPECT_TRUE(test::server_ended(dir, c.mode)) << c.mode;
  }
}

// The system's reason for the failed start reaches the caller unchanged, instead of a later
// message about a server that stopped or did not answer.
TEST_F(ServerConnection, AProgramThatCannotStartGivesTheStartText) {
  session::ServerConfig c;
  c.command = "no-such-mcp-server-anywhere";
  auto connected = connect_mcp_server(dir.path(), "s", c);
  ASSERT_FALSE(connected);
  EXPECT_EQ(
      connected.error().message,
      "Could not start 'no-such-mcp-server-anywhere': No such file or directory (os error 2)");
}

TEST_F(ServerConnection, AnAddressIsReachedOverHttpEvenWithACommand) {
  test::HttpMcpServer server;
  // The config has a working command as well as an address. The address wins, and the missing
  // never.pid at the end shows that the command was not run beside it.
  session::ServerConfig c = test::fake_server("normal", "never");
  c.url = server.url();
  auto connected = connect_mcp_server(dir.path(), "web", c);
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(names(connected->tools), std::vector<std::string>{"web"});
  EXPECT_EQ(server.methods(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/list"}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.pid"));
}

// The notification has no JSON-RPC reply, but over HTTP its POST still has to be answered. That
// wait has a limit of its own, and the error names the notification rather than initialize, which
// had already succeeded.
TEST_F(ServerConnection, ANotificationNeverTakenEndsTheSetUpAtItsLimit) {
  test::HttpMcpServer server;
  server.hold_notification();
  session::ServerConfig c;
  c.url = server.url();
  McpLimits limits;
  limits.initialized_notification = 500ms;
  auto connected = connect_mcp_server(dir.path(), "web", c, limits);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message,
            "The MCP server did not answer notifications/initialized in time.");
}

// Sends the raw request and returns the result JSON unread. The limit is generous on purpose: a
// reply that ought to fail at once but is merely lost shows up as the time-out text, not as the
// expected one.
Result<Json> call_tool(McpConnection& connection, const std::string& name) {
  return mcp_request(connection, "tools/call", Json{{"arguments", Json::object()}, {"name", name}},
                     30s);
}

TEST_F(ServerConnection, AStdioServersRequestsAreAnsweredAndItsOverlongRepliesFailAtOnce) {
  auto connected = connect_mcp_server(dir.path(), "s", test::fake_server("normal", "p"));
  ASSERT_TRUE(connected) << connected.error().message;
  McpConnection& connection = *connected->connection;

  // The server waits for both answers before it replies.
  auto pinged = call_tool(connection, "pinged");
  ASSERT_TRUE(pinged) << pinged.error().message;
  // Parsed before comparing, so spacing and key order do not matter. The ping gets an empty result
  // and the unknown method gets -32601, each under the id the server used, whether text or number.
  EXPECT_EQ(Json::parse((*pinged)["content"][0]["text"].get<std::string>()),
            Json::parse(R"([{"id":"p1","jsonrpc":"2.0","result":{}},
                            {"error":{"code":-32601,"message":"Method not found"},"id":7,
                             "jsonrpc":"2.0"}])"));

  // A reply line too long to hold fails its own request; the connection
  // goes on.
  auto huge = call_tool(connection, "huge");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "The MCP server sent too much.");
  auto after = call_tool(connection, "echo");
  EXPECT_TRUE(after) << after.error().message;

  // One whose id cannot be found ends the connection with the same text.
  auto anonymous = call_tool(connection, "huge_anonymous");
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().message, "The MCP server sent too much.");
  // The reason that ended the connection is kept: a later request fails with it and not with a
  // general text about a stopped server.
  auto later = call_tool(connection, "echo");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "The MCP server sent too much.");
}

TEST_F(ServerConnection, AnHttpServerIsAnsweredAndAForgottenSessionIsOpenedAgainAndEnded) {
  // Declared outside the inner block so that it outlives the connection and can still report the
  // session deleted when the connection is dropped.
  test::HttpMcpServer server;
  session::ServerConfig c;
  c.url = server.url();
  {
    auto connected = connect_mcp_server(dir.path(), "web", c);
    ASSERT_TRUE(connected) << connected.error().message;
    McpConnection& connection = *connected->connection;

    // The ping inside the event stream is answered while the stream waits.
    auto pinged = call_tool(connection, "pinged");
    ASSERT_TRUE(pinged) << pinged.error().message;
    EXPECT_EQ((*pinged)["content"][0]["text"], "pinged back");
    EXPECT_EQ(server.answers(),
              std::vector<Json>{Json::parse(R"({"id":"p1","jsonrpc":"2.0","result":{}})")});

    // After a restart the 404 opens one new session and the call is sent again.
    server.forget_sessions();
    auto again = call_tool(connection, "web");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ((*again)["content"][0]["text"], "over http");
    // The first tools/call is the pinged one. The second meets the 404, then initialize and its
    // notification open a session, and the last entry is the same call sent again. The tools are
    // not listed a second time.
    EXPECT_EQ(server.methods(),
              (std::vector<std::string>{"initialize", "notifications/initialized", "tools/list",
                                        "tools/call", "tools/call", "initialize",
                                        "notifications/initialized", "tools/call"}));
    // The session the server forgot is not deleted, and the new one stays open as long as the
    // connection lives.
    EXPECT_TRUE(server.deleted().empty());
  }
  // The dropped connection ends its (second) session.
  EXPECT_EQ(server.deleted(), std::vector<std::string>{"session-2"});
}

// A renewal belongs to the connection and not to the call that set it off. It may outlive that
// call, and other calls may wait for it.
TEST_F(ServerConnection, ARestartedHttpServerGetsANewSessionWhateverTheCallersLimits) {
  test::HttpMcpServer server;
  session::ServerConfig c;
  c.url = server.url();
  {
    auto connected = connect_mcp_server(dir.path(), "web", c);
    ASSERT_TRUE(connected) << connected.error().message;
    McpConnection& connection = *connected->connection;
    auto web = [&](std::chrono::milliseconds limit) {
      return mcp_request(connection, "tools/call",
                         Json{{"arguments", Json::object()}, {"name", "web"}}, limit);
    };

    // A renewal that fails fails its call, and the next call renews again.
    server.forget_sessions();
    server.fail_next_initialize();
    auto refused = web(30s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The MCP server answered 500 Internal Server Error.");
    auto renewed = web(30s);
    ASSERT_TRUE(renewed) << renewed.error().message;

    // The renewal outlasts a call whose limit is shorter; a call made
    // meanwhile still carries the old id and waits for the new session.
    server.forget_sessions();
    // The hold must be clearly longer than the 300 ms of the late call. That call gives up with
    // about 1200 ms of the hold left, so the next one is sent before the new session exists, which
    // fixes the order expected below.
    server.hold_next_initialize(1500ms);
    auto late = web(300ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "The MCP server did not answer tools/call in time.");
    auto meanwhile = web(30s);
    ASSERT_TRUE(meanwhile) << meanwhile.error().message;
    auto after = web(30s);
    ASSERT_TRUE(after) << after.error().message;

    // After the three set-up messages, the refused call adds a tools/call and a failed initialize.
    // The renewed call adds four entries: the 404, both handshake messages and the resend. The
    // late call adds a tools/call and the held initialize; the meanwhile call goes out before the
    // notification and again after it, and the final call needs one entry. That makes fifteen.
    const std::vector<std::string> expected = {"initialize",
                                               "notifications/initialized",
                                               "tools/list",
                                               "tools/call",
                                               "initialize",
                                               "tools/call",
                                               "initialize",
                                               "notifications/initialized",
                                               "tools/call",
                                               "tools/call",
                                               "initialize",
                                               "tools/call",
                                               "notifications/initialized",
                                               "tools/call",
                                               "tools/call"};
    EXPECT_EQ(server.methods(), expected);
    EXPECT_TRUE(server.deleted().empty());
  }
  // Dropping the connection ends the live session.
  EXPECT_EQ(server.deleted(), std::vector<std::string>{"session-3"});
}

// The transport's refusal of the plain http scheme comes back as the error of the whole set-up,
// with its text unchanged.
TEST_F(ServerConnection, AnAddressThatIsRefusedGivesTheTransportText) {
  session::ServerConfig c;
  c.url = "http://example.com/mcp";
  auto connected = connect_mcp_server(dir.path(), "web", c);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message, "An MCP address must start with https://.");
}

}  // namespace
}  // namespace tarnix::mcp
