#include "mcp/server_connection.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_mcp_server.hpp"
#include "json/node.hpp"
#include "mcp/messages.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::mcp {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

std::vector<std::string> names(const std::vector<McpTool>& tools) {
  std::vector<std::string> out;
  for (const McpTool& t : tools) out.push_back(t.name);
  return out;
}

class ServerConnection : public ::testing::Test {
 protected:
  tarnix::testing::TempDir dir;
};

TEST_F(ServerConnection, InitialisesAndGathersTheToolsOfEveryPage) {
  auto connected = connect_mcp_server(dir.path(), "files", test::fake_server(dir, "normal", "s"));
  ASSERT_TRUE(connected) << connected.error().message;
  ASSERT_TRUE(connected->connection);

  // Entries without a text name are skipped; the pages keep their order.
  ASSERT_EQ(names(connected->tools), (std::vector<std::string>{"echo", "reply", "slow", "big"}));
  const McpTool& echo = connected->tools[0];
  EXPECT_EQ(echo.server, "files");
  EXPECT_EQ(echo.description, "Echoes its arguments.");
  EXPECT_EQ(echo.input_schema["properties"]["x"]["type"], "string");
  EXPECT_EQ(connected->tools[1].description, "");  // a number is no description
  EXPECT_EQ(connected->tools[1].input_schema, Json::array({1}));
  EXPECT_TRUE(connected->tools[2].input_schema.is_null());

  const auto log = test::server_log(dir, "s");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(message_text(log[0]),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"Tarnix Desktop","version":"0.2.0"},)"
            R"("protocolVersion":"2025-06-18"}})");
  EXPECT_EQ(message_text(log[1]), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(message_text(log[2]), R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(message_text(log[3]),
            R"({"id":3,"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"page2"}})");
}

TEST_F(ServerConnection, StopsListingAfterTwentyPages) {
  auto connected = connect_mcp_server(dir.path(), "s", test::fake_server(dir, "endless", "e"));
  ASSERT_TRUE(connected) << connected.error().message;
  ASSERT_EQ(connected->tools.size(), kMaxToolListPages);
  EXPECT_EQ(connected->tools.front().name, "t2");
  EXPECT_EQ(connected->tools.back().name, "t21");
  const auto log = test::server_log(dir, "e");
  ASSERT_EQ(log.size(), 22u);
  EXPECT_EQ(log.back()["params"]["cursor"], "c20");
}

TEST_F(ServerConnection, AnEmptyCursorAsksOnceMoreAndANullOneEndsTheList) {
  auto connected = connect_mcp_server(dir.path(), "s", test::fake_server(dir, "empty_cursor", "c"));
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_TRUE(connected->tools.empty());
  const auto log = test::server_log(dir, "c");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3]["params"], (Json{{"cursor", ""}}));
}

TEST_F(ServerConnection, ToolsThatAreNoListAddNothingAndAnOddInitialiseIsAccepted) {
  auto listed = connect_mcp_server(dir.path(), "s", test::fake_server(dir, "no_tools", "n"));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_TRUE(listed->tools.empty());
  EXPECT_EQ(test::server_log(dir, "n").size(), 3u);  // a numeric cursor ends the list

  auto odd = connect_mcp_server(dir.path(), "s", test::fake_server(dir, "odd_init", "o"));
  EXPECT_TRUE(odd) << odd.error().message;
}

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
  limits.initialize = 1s;
  for (const Case& c : cases) {
    auto connected =
        connect_mcp_server(dir.path(), "s", test::fake_server(dir, c.mode, c.mode), limits);
    ASSERT_FALSE(connected) << c.mode;
    EXPECT_EQ(connected.error().message, c.error) << c.mode;
    EXPECT_TRUE(test::server_ended(dir, c.mode)) << c.mode;
  }
}

TEST_F(ServerConnection, AProgramThatCannotStartGivesTheStartText) {
  session::ServerConfig c;
  c.command = "no-such-mcp-server-anywhere";
  auto connected = connect_mcp_server(dir.path(), "s", c);
  ASSERT_FALSE(connected);
  EXPECT_EQ(
      connected.error().message,
      "Could not start 'no-such-mcp-server-anywhere': No such file or directory (os error 2)");
}

// An MCP server over HTTP on 127.0.0.1, answering set-up and tool lists.
class HttpMcpServer {
 public:
  HttpMcpServer() {
    server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      auto message = json::parse_value(req.body);
      if (!message) {
        res.status = 400;
        return;
      }
      {
        std::unique_lock lock(mutex_);
        methods_.push_back((*message)["method"].get<std::string>());
        if (hold_notification_ && !message->contains("id")) {
          held_cv_.wait_for(lock, 60s, [this] { return stopping_; });
        }
      }
      if (!message->contains("id")) {
        res.status = 202;
        return;
      }
      Json result = Json::object();
      if ((*message)["method"] == "tools/list") {
        result = {{"tools", Json::array({{{"name", "web"}}})}};
      } else if ((*message)["method"] == "tools/call") {
        result = {{"content", Json::array({{{"type", "text"}, {"text", "over http"}}})}};
      }
      res.set_content(
          message_text({{"id", (*message)["id"]}, {"jsonrpc", "2.0"}, {"result", result}}),
          "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ~HttpMcpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    held_cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  void hold_notification() {
    std::lock_guard lock(mutex_);
    hold_notification_ = true;
  }
  std::vector<std::string> methods() {
    std::lock_guard lock(mutex_);
    return methods_;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable held_cv_;
  bool hold_notification_ = false;
  bool stopping_ = false;
  std::vector<std::string> methods_;
};

TEST_F(ServerConnection, AnAddressIsReachedOverHttpEvenWithACommand) {
  HttpMcpServer server;
  session::ServerConfig c = test::fake_server(dir, "normal", "never");
  c.url = server.url();
  auto connected = connect_mcp_server(dir.path(), "web", c);
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(names(connected->tools), std::vector<std::string>{"web"});
  EXPECT_EQ(server.methods(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/list"}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.pid"));
}

TEST_F(ServerConnection, ANotificationNeverTakenEndsTheSetUpAtItsLimit) {
  HttpMcpServer server;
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

TEST_F(ServerConnection, AnAddressThatIsRefusedGivesTheTransportText) {
  session::ServerConfig c;
  c.url = "http://example.com/mcp";
  auto connected = connect_mcp_server(dir.path(), "web", c);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message, "An MCP address must start with https://.");
}

}  // namespace
}  // namespace tarnix::mcp
