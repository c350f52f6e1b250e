#include "mcp/http_transport.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/node.hpp"
#include "mcp/messages.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"

namespace tarnix::mcp {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Outlasts the 10 and 20 second polling bounds below, so a reply or a cancel is what ends a
// request, not this limit.
constexpr std::chrono::milliseconds kLongLimit = 60s;

// What the server saw of one POST.
struct Seen {
  // A multimap that ignores case in names: a header sent twice stays as two entries.
  httplib::Headers headers;
  std::string body;
};

// An MCP server on 127.0.0.1 whose answer each test sets.
class McpHttpServer {
 public:
  using Handler = std::function<void(const Json& message, httplib::Response&)>;

  McpHttpServer() {
    server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        // The handler is copied under the lock and called after it is released, as handlers call
        // `hold` and `seen`, which take the same mutex. The request is recorded first, so `seen`
        // counts it even while its answer is held.
        std::lock_guard lock(mutex_);
        seen_.push_back({req.headers, req.body});
        handler = handler_;
      }
      auto message = json::parse_value(req.body);
      // A body that does not parse reaches the handler as JSON null, for which `contains` is
      // false.
      handler(message ? *message : Json(), res);
    });
    port_ = tarnix::testing::serve_on_loopback(server_, thread_);
  }

  ~McpHttpServer() {
    // Must come first: a handler still in `hold` would keep the join below waiting for up to 60
    // seconds.
    release();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

  // Takes effect for requests that arrive afterwards; one already being handled goes on with its
  // own copy.
  void answer(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Returns a copy, so a test can index it while the server's threads add more.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Holds a response open until the test ends.
  void hold() {
    // The flag makes a `hold` that begins after the release return at once. The 60 seconds bound
    // the wait should the release not come.
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, 60s, [this] { return released_; });
  }

 private:
  void release() {
    {
      // Set under the mutex, so that a waiter between its check of the flag and its sleep cannot
      // miss the notification.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  // A POST before the first `answer` gets 500; an empty `std::function` would throw when called.
  Handler handler_ = [](const Json&, httplib::Response& res) { res.status = 500; };
  std::vector<Seen> seen_;
};

// The reply that matches `message`, which must have an `id`: `[]` on a const object does not add a
// missing key.
std::string reply_text(const Json& message, const Json& result) {
  return message_text(Json{{"id", message["id"]}, {"jsonrpc", "2.0"}, {"result", result}});
}

// The server belongs to the fixture and the connections are locals of the test bodies, so each
// connection ends before the server does.
class HttpTransportTest : public ::testing::Test {
 protected:
  McpConnection open(std::map<std::string, std::string> headers = {}) {
    auto transport = open_http_transport(server.url(), headers);
    // `EXPECT_TRUE` and not `ASSERT_TRUE`, which returns without a value and so works only in a
    // void function.
    EXPECT_TRUE(transport) << transport.error().message;
    return McpConnection(std::move(*transport));
  }

  Result<Json> request(McpConnection& connection, std::chrono::milliseconds limit = kLongLimit) {
    // The method is fixed, which is why the timeout text expected further down names tools/list.
    return mcp_request(connection, "tools/list", Json::object(), limit);
  }

  McpHttpServer server;
};

// Nothing is contacted here, as opening a transport does not connect. Plain http is accepted for a
// loopback host however it is spelled, once the parser has normalised it, but `localhost.` with
// its dot is refused. A text without a scheme gets a different message from one with a wrong
// scheme.
TEST(HttpTransportAddress, AcceptsHttpsAndPlainHttpToThisMachineOnly) {
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  const std::string refused = "An MCP address must start with https://.";
  const std::vector<Case> cases = {
      {"https://example.com/mcp", ""},
      {"https://10.0.0.1:8443", ""},
      {"http://localhost:3000/mcp", ""},
      {"http://127.0.0.1/", ""},
      {"http://[::1]:8080/x", ""},
      {"HTTP://LOCALHOST/mcp", ""},
      {"http://127.1/", ""},  // the parser writes 127.0.0.1
      {"http://[0:0::1]/", ""},
      {"http://192.168.1.2/mcp", refused},
      {"http://example.com/mcp", refused},
      {"http://localhost./", refused},
      {"ftp://example.com/", refused},
      {"ws://localhost/", refused},
      {"localhost:3000/mcp", refused},  // parses, with the scheme "localhost"
      {"example.com/mcp", "'example.com/mcp' is not a web address."},
      {"", "'' is not a web address."},
  };
  for (const auto& c : cases) {
    auto transport = open_http_transport(c.url, {});
    if (c.error.empty()) {
      EXPECT_TRUE(transport) << c.url << ": " << transport.error().message;
    } else {
      ASSERT_FALSE(transport) << c.url;
      EXPECT_EQ(transport.error().message, c.error) << c.url;
    }
  }
}

TEST(HttpTransportStatus, WritesTheStandardReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(307), "307 Temporary Redirect");
  // A code without a standard phrase keeps its number and gets a fixed placeholder.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST_F(HttpTransportTest, PostsWithItsHeadersAndReadsAJsonReply) {
  // Set before the connection is opened and kept to the end of the test, so the reference in the
  // header resolves whenever the header is built.
  tarnix::testing::ScopedEnv token("MCP_TEST_TOKEN", "secret-1");
  server.answer([](const Json& m, httplib::Response& res) {
    res.set_content(reply_text(m, {{"tools", Json::array()}}), "application/json");
  });
  McpConnection connection =
      open({{"authorization", "Bearer ${MCP_TEST_TOKEN}"}, {"accept", "text/plain"}});

  auto reply = request(connection);
  ASSERT_TRUE(reply) << reply.error().message;
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*reply, (Json{{"tools", Json::array()}}));

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  const auto& h = seen[0].headers;
  // The whole text is compared: ids start at 1 on a new connection and keys are written in
  // ascending order.
  EXPECT_EQ(seen[0].body, R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  // All values of one header, in the order they were added.
  auto values = [&](const std::string& name) {
    std::vector<std::string> out;
    auto [from, to] = h.equal_range(name);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    return out;
  };
  // The caller's `accept` is sent beside the transport's own value and does not replace it.
  EXPECT_EQ(values("Accept"),
            (std::vector<std::string>{"application/json, text/event-stream", "text/plain"}));
  // Sent although this connection made no `initialize` request.
  EXPECT_EQ(values("mcp-protocol-version"), std::vector<std::string>{"2025-06-18"});
  EXPECT_EQ(values("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(values("authorization"), std::vector<std::string>{"Bearer secret-1"});
  EXPECT_TRUE(values("mcp-session-id").empty());
}

TEST_F(HttpTransportTest, AJsonBodyForAnotherIdIsNoReply) {
  server.answer([](const Json&, httplib::Response& res) {
    // The request has id 1, so this complete body holds nothing for it, and the request fails at
    // once instead of waiting for its limit.
    res.set_content(R"({"id":7,"jsonrpc":"2.0","result":{}})", "application/json");
  });
  McpConnection connection = open();
  auto reply = request(connection);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "The MCP server sent no reply.");
}

TEST_F(HttpTransportTest, FindsTheReplyInAnEventStreamWithoutWaitingForItsEnd) {
  server.answer([this](const Json& m, httplib::Response& res) {
    if (!m.contains("method")) {  // the answer to the ping
      res.status = 202;
      return;
    }
    // One stream with CRLF and LF line ends, a comment line, a notification, a reply to a foreign
    // id and blanks after the JSON. The server's ping has id 1, the same as the awaited request,
    // so its `method` is what tells it from the reply.
    const std::string events =
        "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\r\n\r\n"
        ": a comment\n"
        "data: {\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n\n"
        "data: {\"id\":99,\"jsonrpc\":\"2.0\",\"result\":\"other\"}\n\n"
        "id: 3\nevent: message\ndata: " +
        reply_text(m, "found") + "  \n\n";
    res.set_chunked_content_provider("text/event-stream; charset=utf-8",
                                     [this, events](size_t, httplib::DataSink& sink) {
                                       sink.write(events.data(), events.size());
                                       server.hold();  // the stream stays open
                                       sink.done();
                                       return true;
                                     });
  });
  McpConnection connection = open();
  auto reply = request(connection);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "found");
  // The ping's answer goes out beside the call, not before its end.
  const auto bound = std::chrono::steady_clock::now() + 20s;
  // The ping is answered on another thread, so its POST may arrive after the request has returned.
  // The bound turns a missing answer into a failed check instead of an endless loop.
  while (server.seen().size() < 2 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(1ms);
  }
  const auto seen = server.seen();
  // The request and the ping's answer: the notification and the reply to id 99 cause no POST.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, R"({"id":1,"jsonrpc":"2.0","result":{}})");  // the ping's answer
}

// The threads of this process.
long thread_count() {
  long n = 0;
  // Linux lists one folder per thread here.
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

TEST_F(HttpTransportTest, TheServersRequestsAreAnsweredByOneWorkerThatEndsWithTheConnection) {
  // Counted on the server's side, whose threads are all there once it answers.
  std::atomic<long> threads_before{0}, threads_meanwhile{0};
  server.answer([&](const Json& m, httplib::Response& res) {
    if (!m.contains("method")) {  // an answer, which this server never takes
      // Keeps the first answer's POST open, so the answers to the other pings have to wait behind
      // it.
      server.hold();
      res.status = 202;
      return;
    }
    threads_before = thread_count();
    // `m` is captured by value, as the provider runs after the handler has returned and its
    // argument is gone.
    res.set_chunked_content_provider("text/event-stream", [&, m](size_t, httplib::DataSink& sink) {
      std::string events;
      for (int i = 0; i < 100; ++i) {
        events +=
            "data: {\"id\":" + std::to_string(i) + ",\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n\n";
      }
      sink.write(events.data(), events.size());
      const auto bound = std::chrono::steady_clock::now() + 10s;
      // Two recorded POSTs are the request and the first answer, so the client's worker is running
      // when the threads are counted.
      while (server.seen().size() < 2 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(1ms);
      }
      // Time for further threads to show up, if each ping were given one.
      std::this_thread::sleep_for(200ms);
      threads_meanwhile = thread_count();
      events = "data: " + reply_text(m, "found") + "\n\n";
      sink.write(events.data(), events.size());
      sink.done();
      return true;
    });
  });
  // Optional, so the test can destroy the connection at a chosen moment and time it.
  std::optional<McpConnection> connection(open());
  auto reply = request(*connection);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "found");
  // One thread per ping would add about a hundred.
  EXPECT_LE(threads_meanwhile - threads_before, 2) << "threads before: " << threads_before;

  const auto began = std::chrono::steady_clock::now();
  // The held answer could last 60 seconds, so ending in under 5 shows that the destructor breaks
  // off the POST and does not wait for it.
  connection.reset();  // while an answer waits for the server
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

TEST_F(HttpTransportTest, AnEventStreamTypeInOtherCaseIsReadAsOneJsonBody) {
  server.answer([](const Json& m, httplib::Response& res) {
    // The media type is compared with its case. Read as a single JSON body, the text fails to
    // parse at `data:`, so the reply inside it is not found.
    res.set_content("data: " + reply_text(m, "found") + "\n\n", "Text/Event-Stream");
  });
  McpConnection connection = open();
  auto reply = request(connection);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "The MCP server sent no reply.");
}

TEST_F(HttpTransportTest, AnEmptyAcceptedAnswerIsNoReplyToARequestButTakesANotification) {
  server.answer([](const Json&, httplib::Response& res) { res.status = 202; });
  McpConnection connection = open();
  auto reply = request(connection);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "The MCP server sent no reply.");
  auto notified = mcp_notify(connection, "notifications/initialized");
  EXPECT_TRUE(notified) << notified.error().message;
  // The notification is the second POST and carries no `id`, so no reply is awaited for it.
  EXPECT_EQ(server.seen().back().body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

TEST_F(HttpTransportTest, ANotificationDoesNotWaitForTheBody) {
  server.answer([this](const Json&, httplib::Response& res) {
    // The status and headers go out before the provider runs and blocks, and they are enough for a
    // notification to succeed.
    res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
      server.hold();
      sink.done();
      return true;
    });
  });
  McpConnection connection = open();
  auto notified = mcp_notify(connection, "notifications/initialized");
  EXPECT_TRUE(notified) << notified.error().message;
}

TEST_F(HttpTransportTest, AStatusOutsideSuccessIsReportedAndRedirectsAreNotFollowed) {
  server.answer([](const Json&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such thing", "text/plain");
  });
  McpConnection connection = open();
  auto missing = request(connection);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "The MCP server answered 404 Not Found.");

  server.answer([this](const Json&, httplib::Response& res) {
    res.status = 307;
    // Points back at this server: a client that followed it would repeat the POST here and raise
    // the count checked below.
    res.set_header("Location", server.url());
  });
  auto moved = request(connection);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "The MCP server answered 307 Temporary Redirect.");
  EXPECT_EQ(server.seen().size(), 2u);
}

TEST_F(HttpTransportTest, ReadsABodyUpToTheCapAndNoMore) {
  for (const std::size_t extra : {0, 1}) {
    server.answer([extra](const Json& m, httplib::Response& res) {
      std::string body = reply_text(m, "big");
      // Spaces after a JSON value are allowed, so both bodies are valid and size alone decides:
      // exactly the cap is read, one byte more is an error.
      body.resize(kMaxHttpBodyBytes + extra, ' ');
      res.set_content(body, "application/json");
    });
    McpConnection connection = open();
    auto reply = request(connection);
    if (extra == 0) {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(*reply, "big");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, "The MCP server sent too much.");
    }
  }
}

TEST_F(HttpTransportTest, CarriesTheLatestSessionIdTheServerGave) {
  std::mutex mutex;
  std::string next_id = "session-a";
  server.answer([&](const Json& m, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      // Read here on a server thread and changed by the test between requests, hence the mutex.
      if (!next_id.empty()) res.set_header("Mcp-Session-Id", next_id);
    }
    if (m.contains("id")) {
      res.set_content(reply_text(m, nullptr), "application/json");
    } else {
      res.status = 202;
    }
  });
  McpConnection connection = open();
  ASSERT_TRUE(mcp_request(connection, "initialize", Json::object(), kLongLimit));
  {
    std::lock_guard lock(mutex);
    next_id.clear();  // answers without one keep the stored id
  }
  ASSERT_TRUE(mcp_notify(connection, "notifications/initialized"));
  {
    std::lock_guard lock(mutex);
    next_id = "session-b";
  }
  ASSERT_TRUE(request(connection));
  ASSERT_TRUE(request(connection));

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  auto session = [&](std::size_t i) {
    // Asking for a count of exactly one also catches an id sent twice.
    return seen[i].headers.count("Mcp-Session-Id") == 1
               ? seen[i].headers.find("Mcp-Session-Id")->second
               : std::string("(none)");
  };
  // An id given in one answer is used from the next message on. The third POST still carries
  // session-a, because session-b arrives in the answer to it.
  EXPECT_EQ(session(0), "(none)");
  EXPECT_EQ(session(1), "session-a");
  EXPECT_EQ(session(2), "session-a");
  EXPECT_EQ(session(3), "session-b");
}

TEST_F(HttpTransportTest, AnUnreachableServerOrABadHeaderCannotBeReached) {
  // Nothing listens on port 1, and no other test can take it meanwhile.
  auto transport = open_http_transport("http://127.0.0.1:1/mcp", {});
  // Opening succeeds although nothing listens there; the failure appears with the first request.
  ASSERT_TRUE(transport);
  McpConnection unreachable(std::move(*transport));
  auto reply = request(unreachable);
  ASSERT_FALSE(reply);
  // Only the start is compared, as the rest gives the cause of the failed connection.
  EXPECT_TRUE(reply.error().message.starts_with("The MCP server could not be reached: "))
      << reply.error().message;

  // Written out as it is, the line break in the value would start a second header, `x-forged`. The
  // transport opens, and the value is refused when a request is sent.
  McpConnection injected = open({{"x-extra", "a\r\nx-forged: 1"}});
  auto refused = request(injected);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The MCP server could not be reached: invalid HTTP header value for 'x-extra'");
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(HttpTransportTest, AnExchangeEndsAtTheLimitOrWhenStopped) {
  server.answer([this](const Json&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
      // A comment line of 10 bytes with its newline. The stream has begun but holds no reply, so
      // bytes that arrive must not keep the exchange alive past its limit.
      sink.write(": waiting\n", 10);
      server.hold();
      sink.done();
      return true;
    });
  });
  McpConnection connection = open();
  auto late = request(connection, 300ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "The MCP server did not answer tools/list in time.");

  // Declared before the future, whose destructor waits for the task, so the token outlives the
  // request that uses it.
  CancelToken cancel;
  auto stopped = std::async(std::launch::async, [&] {
    return mcp_request(connection, "tools/call", Json::object(), kLongLimit, &cancel);
  });
  const auto bound = std::chrono::steady_clock::now() + 20s;
  // Waits for the second POST to arrive, so the cancel meets an exchange under way and not one
  // that has yet to start.
  while (server.seen().size() < 2 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(1ms);
  }
  cancel.cancel();
  auto result = stopped.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Stopped.");
}

TEST(ExpandEnvRefs, ReplacesSetVariablesAndKeepsUnclosedReferences) {
  tarnix::testing::ScopedEnv team("TARNIX_TEST_TEAM", "t-42");
  // A null value leaves the variable unset for this scope.
  tarnix::testing::ScopedEnv unset("TARNIX_TEST_UNSET", nullptr);
  // A surrogate alone: not Unicode, whether the system keeps a value as
  // bytes or as UTF-16.
  tarnix::testing::ScopedEnv bad("TARNIX_TEST_BAD", "\xed\xa0\x80");
  struct Row {
    const char* text;
    const char* expanded;
  };
  // Unset variables, values that are not Unicode and names that cannot exist all become nothing.
  // In the fourth row the second name is `open ${TARNIX_TEST_TEAM`, which is not set, so that
  // whole reference disappears. A `$` without `{` after it and a `}` without a reference stay as
  // text.
  const Row rows[] = {
      {"team ${TARNIX_TEST_TEAM}", "team t-42"},
      {"team ${TARNIX_TEST_UNSET}", "team "},
      {"${open", "${open"},
      // The name runs to the next `}`, wherever it is.
      {"a ${TARNIX_TEST_TEAM} ${open ${TARNIX_TEST_TEAM}", "a t-42 "},
      {"${TARNIX_TEST_TEAM}${TARNIX_TEST_TEAM}", "t-42t-42"},
      {"$${TARNIX_TEST_TEAM}}", "$t-42}"},
      {"x${}y", "xy"},
      {"bad ${TARNIX_TEST_BAD}.", "bad ."},
      {"${TARNIX_TEST_TEAM=x}", ""},
      {"no references", "no references"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(expand_env_refs(row.text), row.expanded) << row.text;
  }
}

}  // namespace
}  // namespace tarnix::mcp
