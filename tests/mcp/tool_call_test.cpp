/*
 * Checks how a tool call's reply becomes a success flag and a text, and how a call is sent,
 * stopped and timed out. The first tests feed JSON straight to the two pure functions that read
 * content items and whole results. The fixture then connects a fake stdio server and sends calls
 * through call_mcp_tool, and a last test repeats calling and stopping over HTTP. A failed Result
 * means the call itself went wrong, while a tool that reports an error still gives an outcome,
 * with success false.
 */
#include "mcp/tool_call.hpp"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_mcp_server.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::mcp {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A text member that is a string is taken whatever the type says. Without one, the placeholder
// names the type if that is a string, and says unknown otherwise. Text nested deeper, as in the
// resource case, is not looked for.
TEST(McpContentText, TakesTheTextOrNamesTheKindThatIsNotShown) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"type", "text"}, {"text", "hello"}}, "hello"},
      {{{"type", "image"}, {"text", "caption"}}, "caption"},  // a text wins over the type
      {{{"type", "image"}, {"data", "iVBORw0KGgo="}, {"mimeType", "image/png"}},
       "[image content not shown]"},
      {{{"type", "resource"}, {"resource", {{"text", "inside"}}}}, "[resource content not shown]"},
      {{{"type", 3}, {"text", 4}}, "[unknown content not shown]"},
      {Json::object(), "[unknown content not shown]"},
      {"plain", "[unknown content not shown]"},
  };
  for (const auto& [item, text] : cases) EXPECT_EQ(mcp_content_text(item), text) << item.dump();
}

// Only the boolean true in isError marks a failure; the string "true" and the number 1 do not.
// When content is not an array the whole result is shown as JSON, but an empty array gives an
// empty text.
TEST(McpToolOutcome, JoinsContentTextsAndReadsIsError) {
  struct Case {
    Json result;
    bool success;
    std::string text;
  };
  const Json a = {{"type", "text"}, {"text", "a"}};
  const Json b = {{"type", "text"}, {"text", "b"}};
  const std::vector<Case> cases = {
      {{{"content", {a, b}}}, true, "a\nb"},
      {{{"content", Json::array()}, {"isError", true}}, false, ""},
      {{{"content", {a}}, {"isError", "true"}}, true, "a"},
      {{{"content", {a}}, {"isError", 1}}, true, "a"},
      {{{"content", "a"}, {"isError", false}}, true, R"({"content":"a","isError":false})"},
      {Json(), true, "null"},
      {Json::object(), true, "{}"},
      {Json::array({1, "x"}), true, R"([1,"x"])"},
  };
  for (const Case& c : cases) {
    McpToolOutcome outcome = mcp_tool_outcome(c.result);
    EXPECT_EQ(outcome.success, c.success) << c.result.dump();
    EXPECT_EQ(outcome.text, c.text) << c.result.dump();
  }
}

// The end of the output is kept, not its beginning. The limit applies to the kept part, so the
// marker line comes on top of it: one byte too many drops that byte and adds the marker.
TEST(McpToolOutcome, KeepsTheLastThirtyThousandBytes) {
  auto outcome_of = [](const std::string& text) {
    return mcp_tool_outcome({{"content", {{{"type", "text"}, {"text", text}}}}}).text;
  };
  const std::string whole(kMaxToolOutputBytes, 'x');
  EXPECT_EQ(outcome_of(whole), whole);
  EXPECT_EQ(outcome_of("y" + whole), "[earlier output removed]\n" + whole);
  // The cut point falls inside a two-byte character: the kept part starts
  // after it.
  const std::string tail(kMaxToolOutputBytes - 1, 'z');
  // The text is three bytes over the limit, so the cut lands at offset 3, on the second byte of
  // the two-byte character. That byte is skipped too, which leaves one byte less than the limit
  // instead of broken UTF-8.
  EXPECT_EQ(outcome_of("ab\xC3\xA9" + tail), "[earlier output removed]\n" + tail);
}

// Connecting the server uses ids 1 to 3 and leaves four messages in its log. A test's first call
// therefore has id 4 and is found at index 4, numbers that several tests rely on.
class ToolCall : public ::testing::Test {
 protected:
  void SetUp() override {
    set = connect_mcp_servers(dir.path(), {{"srv", test::fake_server("normal", "s")}});
    ASSERT_EQ(set->connections.size(), 1u);
  }

  Result<McpToolOutcome> call(const std::string& name, const Json& arguments,
                              std::chrono::milliseconds limit = kToolCallLimit) {
    // The tool is put together by hand from server and name, with an empty description and a null
    // schema, so a call does not depend on what the server listed.
    return call_mcp_tool(set->connections, {"srv", name, "", Json()}, arguments, cancel, limit);
  }

  // The call with `arguments` made by the `reply` tool: the server answers
  // with these members beside `id` and `jsonrpc`.
  Result<McpToolOutcome> reply(const Json& members) { return call("reply", members); }

  tarnix::testing::TempDir dir;
  std::shared_ptr<const McpConnectionSet> set;
  // Shared by the calls of one test. Once cancelled it stops later calls as well, until a new
  // token is put in its place.
  CancelToken cancel;
};

// Null and an array go out as they are; neither is turned into an object or left out.
TEST_F(ToolCall, SendsTheToolsOwnNameAndTheArgumentsAsGiven) {
  for (const Json& arguments : {Json{{"x", "1"}}, Json(), Json::array({1, 2})}) {
    auto outcome = call("echo", arguments);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->success);
    EXPECT_EQ(Json::parse(outcome->text)["arguments"], arguments);
  }
  const auto log = test::server_log(dir, "s");
  EXPECT_EQ(message_text(log.at(4)), R"({"id":4,"jsonrpc":"2.0","method":"tools/call","params":)"
                                     R"({"arguments":{"x":"1"},"name":"echo"}})");
}

// An error member fails the call, with a general text if it has no message. A reply with neither
// error nor result is read as a null result and counts as success.
TEST_F(ToolCall, ReadsErrorsAndResultsOfTheReply) {
  auto with_message = reply({{"error", {{"code", 1}, {"message", "bad path"}}}});
  ASSERT_FALSE(with_message);
  EXPECT_EQ(with_message.error().message, "bad path");

  auto without = reply({{"error", {{"code", 1}}}});
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message, "The MCP server returned an error.");

  auto missing = reply(Json::object());
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_TRUE(missing->success);
  EXPECT_EQ(missing->text, "null");

  auto marked = reply(
      {{"result", {{"content", {{{"type", "text"}, {"text", "denied"}}}}, {"isError", true}}}});
  ASSERT_TRUE(marked) << marked.error().message;
  EXPECT_FALSE(marked->success);
  EXPECT_EQ(marked->text, "denied");

  auto big = call("big", {{"bytes", 40'000}});
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->text, "[earlier output removed]\n" + std::string(kMaxToolOutputBytes, 'x'));
}

// The set is searched by server name before anything is written, which the unchanged length of the
// log confirms.
TEST_F(ToolCall, AServerNotInTheSetIsNotRunningAndNothingIsSent) {
  const std::size_t before = test::server_log(dir, "s").size();
  auto outcome = call_mcp_tool(set->connections, {"other", "echo", "", Json()}, Json(), cancel);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "The MCP server is not running.");
  EXPECT_EQ(test::server_log(dir, "s").size(), before);
}

TEST_F(ToolCall, AStopEndsTheWaitAndTheNextCallTakesTheNextId) {
  auto pending = std::async(std::launch::async, [this] { return call("slow", Json::object()); });
  // Wait until the server has read the call, then stop.
  for (int i = 0; i < 2000 && test::server_log(dir, "s").size() < 5; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(test::server_log(dir, "s").size(), 5u);
  cancel.cancel();
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  auto stopped = pending.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Stopped.");

  // Already stopped when the call begins: it is stopped too.
  auto again = call("echo", Json::object());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Stopped.");

  // Replaced only after the pending call has returned, since that call reads the same member from
  // another thread.
  cancel = CancelToken();
  auto next = call("echo", Json::object());
  ASSERT_TRUE(next) << next.error().message;
  // Ids 4 and 5 went to the stopped calls, whether or not 5 was written.
  EXPECT_EQ(Json::parse(next->text)["id"], 6);
}

TEST_F(ToolCall, AServerThatNeverAnswersRunsOutOfTime) {
  // The short limit replaces the default for this one call; the server and the connection are the
  // same as in the other tests.
  auto outcome = call("slow", Json::object(), 300ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "The MCP server did not answer tools/call in time.");
}

TEST(ToolCallOverHttp, CallsAndStops) {
  test::HttpMcpServer server;
  tarnix::testing::TempDir dir;
  session::ServerConfig config;
  config.url = server.url();
  auto set = connect_mcp_servers(dir.path(), {{"web", config}});
  // If connecting failed, the message shows the error recorded for the server, because
  // connect_mcp_servers reports failures in the statuses.
  ASSERT_EQ(set->connections.size(), 1u) << set->statuses.at(0).error.value_or("");

  CancelToken cancel;
  auto outcome = call_mcp_tool(set->connections, set->tools.at(0), Json::object(), cancel);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->text, "over http");

  auto pending = std::async(std::launch::async, [&] {
    return call_mcp_tool(set->connections, {"web", "held", "", Json()}, Json::object(), cancel);
  });
  // Stop once the server holds the exchange.
  for (int i = 0; i < 2000 && server.methods().size() < 5; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.methods().size(), 5u);
  cancel.cancel();
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  auto stopped = pending.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Stopped.");
}

}  // namespace
}  // namespace tarnix::mcp
