/*
 * Exercises mcp_request and mcp_notify over both transports, with the test playing the server. For
 * stdio, a request runs on its own thread where it has to wait; its line lands in ServerLines, the
 * test thread reads it, and route_reply hands the answer to PendingReplies, which wakes the
 * requester. For HTTP, a scripted post returns the outcome directly. The tests cover id numbering
 * and matching, and the ways a request can end: reply, error, time limit, cancellation, failed
 * write or the end of the server's output.
 */
#include "mcp/connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "json/node.hpp"
#include "mcp/messages.hpp"

namespace tarnix::mcp {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Long enough that a waiting request cannot end by its limit during a test.
constexpr auto kLongLimit = std::chrono::milliseconds(60s);
// Bound on any wait for something the test expects to happen.
constexpr auto kBound = 20s;

// ASSERT macros work only in functions returning void, so bad text is recorded as a failure and
// null is returned in its place.
Json parsed(std::string_view text) {
  auto value = tarnix::json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// The lines a stdio server would read, made available to the test thread
// that plays the server.
struct ServerLines {
  // Guards the fields below. Tests that set write_error or stalled without it do so before any
  // request starts.
  std::mutex mutex;
  // Signalled both for a new line and for a stalled write, so a waiter must check its own
  // condition after waking.
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::optional<Error> write_error;  // every write fails with this
  bool stalled = false;              // writes never complete (a server that stops reading)
  int stalled_writes = 0;            // writes stuck in there now

  // Takes the oldest line. After kBound it gives up with nullopt, so a request that was never
  // written fails the test instead of hanging it.
  std::optional<std::string> next() {
    std::unique_lock<std::mutex> held(mutex);
    if (!changed.wait_for(held, kBound, [&] { return !lines.empty(); })) return std::nullopt;
    std::string line = std::move(lines.front());
    lines.pop_front();
    return line;
  }
};

class ScriptedInput final : public ServerInput {
 public:
  explicit ScriptedInput(std::shared_ptr<ServerLines> lines) : lines_(std::move(lines)) {}
  Result<void> write_all(std::string_view bytes, Deadline deadline) override {
    std::unique_lock<std::mutex> held(lines_->mutex);
    if (lines_->write_error) return fail(*lines_->write_error);
    if (lines_->stalled) {
      // Counted and announced under the mutex, so a test can wait until a write is known to be
      // stuck.
      ++lines_->stalled_writes;
      lines_->changed.notify_all();
      // The condition is never true, so a notification cannot end the wait; only the deadline
      // does. The mutex is released meanwhile, which leaves the test thread free to look at the
      // state.
      lines_->changed.wait_until(held, deadline, [] { return false; });
      --lines_->stalled_writes;
      return fail_code(kTimedOut, "write timed out");
    }
    // One call makes one entry, so a message written in pieces would show up in read() as a line
    // without its newline.
    lines_->lines.emplace_back(bytes);
    // Unlocked first, so the woken thread does not run straight into a held mutex.
    held.unlock();
    lines_->changed.notify_all();
    return {};
  }

 private:
  std::shared_ptr<ServerLines> lines_;
};

// One stdio connection with both of its ends in reach. The connection owns its transport, so lines
// and pending are shared with the test. They must stay declared before connection, whose
// initializer uses them.
struct Stdio {
  std::shared_ptr<ServerLines> lines = std::make_shared<ServerLines>();
  std::shared_ptr<PendingReplies> pending = std::make_shared<PendingReplies>();
  McpConnection connection{
      std::make_unique<StdioTransport>(std::make_unique<ScriptedInput>(lines), pending)};

  // Runs the request on its own thread. The future's destructor waits for that thread, so a future
  // must be declared after the Stdio and the CancelToken it uses; it is then destroyed first and
  // the thread never outlives them.
  std::future<Result<Json>> start(std::string method, std::chrono::milliseconds limit = kLongLimit,
                                  const CancelToken* cancel = nullptr) {
    return std::async(std::launch::async, [this, method, limit, cancel] {
      return mcp_request(connection, method, Json::object(), limit, cancel);
    });
  }

  // The next request as the server reads it.
  Json read() {
    auto line = lines->next();
    EXPECT_TRUE(line) << "no request was written";
    // A missing line gives null, whose "id" then compares unequal, so the caller's own check fails
    // too.
    if (!line) return Json();
    EXPECT_EQ(line->back(), '\n');
    return parsed(*line);
  }

  // A line of the server's output, as the reader hands it on.
  bool reply(std::string_view text) { return route_reply(*pending, parsed(text)); }
};

// Consumes the future, so call it once per request. If the bound passes, the failure is recorded
// and get() still waits for the request to end by itself.
Result<Json> finished(std::future<Result<Json>>& request) {
  EXPECT_EQ(request.wait_for(kBound), std::future_status::ready);
  return request.get();
}

// Polls without blocking. This works because start() forces a real thread; a deferred task would
// report another status.
bool still_waiting(std::future<Result<Json>>& request) {
  return request.wait_for(0s) == std::future_status::timeout;
}

TEST(McpStdioRequest, WritesOneLineAndReturnsTheResult) {
  Stdio s;
  auto request = std::async(std::launch::async, [&] {
    return mcp_request(s.connection, "initialize", parsed(R"({"protocolVersion":"2025-06-18"})"),
                       kLongLimit);
  });
  auto line = s.lines->next();
  ASSERT_TRUE(line);
  // The keys are in sorted order, and the newline ends the message.
  EXPECT_EQ(*line,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":"
            "{\"protocolVersion\":\"2025-06-18\"}}\n");
  EXPECT_TRUE(s.reply(R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})"));
  auto outcome = finished(request);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, parsed(R"({"ok":true})"));

  auto second = s.start("tools/list");
  EXPECT_EQ(s.read()["id"], 2);
  // A reply with neither result nor error counts as success with a null result.
  EXPECT_TRUE(s.reply(R"({"id":2})"));
  auto empty = finished(second);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_null());
  EXPECT_EQ(s.pending->size(), 0u);
}

TEST(McpStdioRequest, RepliesOutOfOrderReachTheirOwnRequesters) {
  Stdio s;
  auto a = s.start("a");
  auto b = s.start("b");
  std::map<std::string, uint64_t> ids;
  for (int i = 0; i < 2; ++i) {
    Json request = s.read();
    ids[request["method"]] = request["id"];
  }
  // Either thread may have sent first, so the ids are taken from the lines and only the pair {1,
  // 2} is fixed.
  EXPECT_EQ(std::set<uint64_t>({ids["a"], ids["b"]}), std::set<uint64_t>({1, 2}));
  // The later request is answered first.
  const std::string first = ids["a"] == 2 ? "a" : "b";
  const std::string second = first == "a" ? "b" : "a";
  // The doubled braces are fmt's escape for literal ones. Each result repeats the method, so
  // swapped replies would show.
  EXPECT_TRUE(s.reply(fmt::format(R"({{"id":{},"result":"{}"}})", ids[first], first)));
  EXPECT_TRUE(s.reply(fmt::format(R"({{"id":{},"result":"{}"}})", ids[second], second)));
  EXPECT_EQ(finished(a).value(), "a");
  EXPECT_EQ(finished(b).value(), "b");
}

TEST(McpStdioRequest, ServerMessagesUnknownIdsAndDuplicatesDoNotDisturbTheWaiter) {
  Stdio s;
  auto request = s.start("tools/list");
  ASSERT_EQ(s.read()["id"], 1);
  // This carries id 1, the same as the waiting request, but its "method" makes it a request from
  // the server. Matching by id alone would end the wait with the wrong message. The batch below
  // also holds id 1 and is not unpacked.
  EXPECT_FALSE(s.reply(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  EXPECT_FALSE(s.reply(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})"));
  EXPECT_FALSE(s.reply(R"({"jsonrpc":"2.0","id":9,"result":"never asked"})"));
  EXPECT_FALSE(s.reply(R"([{"jsonrpc":"2.0","id":1,"result":"in a batch"}])"));
  EXPECT_TRUE(still_waiting(request));
  {
    // Nothing was answered to the server's request.
    std::lock_guard<std::mutex> held(s.lines->mutex);
    EXPECT_TRUE(s.lines->lines.empty());
  }

  EXPECT_TRUE(s.reply(R"({"jsonrpc":"2.0","id":1,"result":"first"})"));
  // The first reply took the entry out, so the repeat finds nobody waiting and cannot replace the
  // result.
  EXPECT_FALSE(s.reply(R"({"jsonrpc":"2.0","id":1,"result":"second"})"));
  EXPECT_EQ(finished(request).value(), "first");
}

TEST(McpStdioRequest, ErrorReplyFailsTheRequestAndTheConnectionGoesOn) {
  Stdio s;
  auto request = s.start("tools/call");
  s.read();
  // The error decides the outcome even though a result is present, and its message becomes the
  // error text.
  EXPECT_TRUE(
      s.reply(R"({"id":1,"error":{"code":-32602,"message":"Unknown tool: x"},"result":{}})"));
  auto outcome = finished(request);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Unknown tool: x");

  auto next = s.start("tools/call");
  EXPECT_EQ(s.read()["id"], 2);
  EXPECT_TRUE(s.reply(R"({"id":2,"result":1})"));
  EXPECT_EQ(finished(next).value(), 1);
}

TEST(McpStdioRequest, IdsOfAnotherFormMatchNothingAndTheRequestEndsByItsLimit) {
  Stdio s;
  auto request = s.start("initialize", 200ms);
  s.read();
  // The request went out with the integer id 1. These ids look alike but are a string, a
  // floating-point number and a negative one. The type matters: nlohmann's comparison treats 1.0
  // and 1 as equal.
  for (const char* reply :
       {R"({"id":"1","result":1})", R"({"id":1.0,"result":1})", R"({"id":-1,"result":1})"}) {
    EXPECT_FALSE(s.reply(reply)) << reply;
  }
  auto outcome = finished(request);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "The MCP server did not answer initialize in time.");
  EXPECT_EQ(outcome.error().code, kTimedOut);
  EXPECT_EQ(s.pending->size(), 0u);  // the entry went with the request

  // Its late reply is dropped; the next request works with the next id.
  EXPECT_FALSE(s.reply(R"({"id":1,"result":"late"})"));
  auto next = s.start("tools/list");
  // Id 1 is not used again after the timeout; otherwise the late reply could have been taken for
  // the answer to this request.
  EXPECT_EQ(s.read()["id"], 2);
  EXPECT_TRUE(s.reply(R"({"id":2,"result":"on time"})"));
  EXPECT_EQ(finished(next).value(), "on time");
}

TEST(McpStdioRequest, TheEndOfTheOutputWakesEveryWaiter) {
  Stdio s;
  std::vector<std::future<Result<Json>>> requests;
  for (int i = 0; i < 3; ++i) requests.push_back(s.start("tools/call"));
  // Reading all three lines first makes sure the requests are under way before the output ends.
  for (int i = 0; i < 3; ++i) s.read();
  const auto start = Clock::now();
  s.pending->close();  // what the reader does when the output ends
  for (auto& request : requests) {
    auto outcome = finished(request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "The MCP server stopped.");
  }
  // The requests may wait 60 seconds and the bound is 20, so passing shows that close() woke them,
  // not their limits.
  EXPECT_LT(Clock::now() - start, kBound);

  // A request made afterwards does not wait for a reply that cannot come.
  auto later = s.start("tools/call");
  // The line is still written, but the closed PendingReplies ends the wait at once in spite of the
  // 60-second limit.
  s.read();
  auto outcome = finished(later);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "The MCP server stopped.");
}

TEST(McpStdioRequest, CancelWakesTheWaiter) {
  Stdio s;
  CancelToken cancel;
  auto request = s.start("tools/call", kLongLimit, &cancel);
  // Reading the line first makes the cancellation meet a request that has already been written,
  // not one that has yet to start.
  EXPECT_EQ(s.read()["id"], 1);
  cancel.cancel();
  auto outcome = finished(request);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Stopped.");
  EXPECT_EQ(outcome.error().code, base::kCancelled);
  EXPECT_EQ(s.pending->size(), 0u);
  EXPECT_FALSE(s.reply(R"({"id":1,"result":"late"})"));

  auto next = s.start("tools/call");
  EXPECT_EQ(s.read()["id"], 2);
  EXPECT_TRUE(s.reply(R"({"id":2,"result":"ok"})"));
  EXPECT_EQ(finished(next).value(), "ok");
}

TEST(McpStdioRequest, AFailedWriteIsReturnedAndNothingIsAwaited) {
  Stdio s;
  s.lines->write_error = Error::from_text("Broken pipe (os error 32)");
  // Called on the test thread, as it must return without any reply. The empty pending list shows
  // that the failed request left no entry behind.
  auto outcome = mcp_request(s.connection, "tools/list", Json::object(), kLongLimit);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Broken pipe (os error 32)");
  EXPECT_EQ(s.pending->size(), 0u);
  auto notified = mcp_notify(s.connection, "notifications/initialized");
  ASSERT_FALSE(notified);
  EXPECT_EQ(notified.error().message, "Broken pipe (os error 32)");
}

TEST(McpStdioRequest, AServerThatStopsReadingHoldsNoRequestPastItsLimit) {
  Stdio s;
  s.lines->stalled = true;
  // The first holds the writer lock in its stalled write; the second waits
  // for the lock. Both end by their limits.
  auto first = s.start("tools/call", 300ms);
  // Either request may get the lock first. The check is the same for both, because waiting for the
  // lock and waiting in the write both end with kTimedOut.
  auto second = s.start("tools/list", 300ms);
  for (auto* request : {&first, &second}) {
    auto outcome = finished(*request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, kTimedOut);
  }
  // A request that timed out before its line was delivered must also leave no entry.
  EXPECT_EQ(s.pending->size(), 0u);
}

TEST(McpStdioRequest, CancelEndsAWaitForTheWriterLock) {
  Stdio s;
  s.lines->stalled = true;
  CancelToken cancel;
  // Ends by its own limit after half a second, which lets the test finish without a server
  // reading.
  auto holder = s.start("a", 500ms);
  {
    std::unique_lock<std::mutex> held(s.lines->mutex);
    // Once a write is stalled, the holder is known to have the writer lock, so the next request
    // has to queue behind it.
    ASSERT_TRUE(
        s.lines->changed.wait_for(held, kBound, [&] { return s.lines->stalled_writes == 1; }));
  }
  auto queued = s.start("b", kLongLimit, &cancel);
  // The request may not have reached the lock yet. Cancelling before or during the wait must give
  // the same "Stopped." outcome.
  cancel.cancel();
  auto outcome = finished(queued);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Stopped.");
  static_cast<void>(finished(holder));  // only waits for the held request to end
}

// Eight tasks send 25 requests each, 200 in all. A task waits for its reply before sending again,
// so at most eight are open at once.
TEST(McpStdioRequest, ManyConcurrentRequestsEachGetTheirOwnReply) {
  Stdio s;
  constexpr int kTasks = 8;
  constexpr int kEach = 25;
  std::vector<std::future<std::vector<std::string>>> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back(std::async(std::launch::async, [&s, t] {
      std::vector<std::string> problems;
      for (int i = 0; i < kEach; ++i) {
        const std::string method = fmt::format("m{}-{}", t, i);
        auto outcome = mcp_request(s.connection, method, Json::object(), kLongLimit);
        // The result must equal the method that was sent, so a reply given to the wrong requester
        // is caught. Problems are collected here and checked on the test thread.
        if (!outcome || *outcome != method) problems.push_back(method);
      }
      return problems;
    }));
  }
  // The server answers in batches, in shuffled order, with its result naming
  // the request's method.
  std::mt19937 shuffle(42);
  std::set<uint64_t> ids;
  int answered = 0;
  while (answered < kTasks * kEach) {
    // Waits for one line, then takes whatever else is queued without waiting. Waiting for a full
    // eight would stall near the end, when some tasks have finished.
    std::vector<Json> batch{s.read()};
    {
      std::lock_guard<std::mutex> held(s.lines->mutex);
      while (!s.lines->lines.empty()) {
        batch.push_back(parsed(s.lines->lines.front()));
        s.lines->lines.pop_front();
      }
    }
    std::shuffle(batch.begin(), batch.end(), shuffle);
    for (const Json& request : batch) {
      // If read() timed out, the batch holds a null and the test stops here.
      ASSERT_TRUE(request.is_object());
      ids.insert(request["id"].get<uint64_t>());
      Json reply = {{"id", request["id"]}, {"jsonrpc", "2.0"}, {"result", request["method"]}};
      ASSERT_TRUE(s.reply(message_text(reply)));
      ++answered;
    }
  }
  for (auto& task : tasks) {
    ASSERT_EQ(task.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(task.get(), std::vector<std::string>{});
  }
  // 200 distinct ids with a lowest of 1 and a highest of 200 leave no gap and no repeat, so the
  // counter holds up under concurrent callers.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kTasks * kEach));
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), static_cast<uint64_t>(kTasks * kEach));
}

// An HTTP transport whose exchanges the test scripts.
class ScriptedHttp final : public HttpTransport {
 public:
  struct Call {
    Json message;
    std::optional<uint64_t> awaited_id;
    Deadline deadline;
  };
  // Must be set before the first exchange; calling an empty std::function throws.
  std::function<Result<std::optional<Json>>(const Call&, const CancelToken*)> answer;
  std::vector<Call> calls;

  Result<std::optional<Json>> post(const Json& message, std::optional<uint64_t> awaited_id,
                                   Deadline deadline, const CancelToken* cancel) override {
    // Recorded before answering, so failed exchanges are kept too. The reference passed on is good
    // only during this call, as a later push_back may move the elements.
    calls.push_back({message, awaited_id, deadline});
    return answer(calls.back(), cancel);
  }
};

TEST(McpHttpRequest, OneExchangePerMessage) {
  auto owned = std::make_unique<ScriptedHttp>();
  // The connection takes ownership below, so this reference is the test's way to the transport and
  // is valid while the connection lives.
  ScriptedHttp& http = *owned;
  McpConnection connection(std::move(owned));
  http.answer = [](const ScriptedHttp::Call& call,
                   const CancelToken*) -> Result<std::optional<Json>> {
    // A notification awaits no id, so its exchange succeeds with no message. A request gets its
    // own method back as the result.
    if (!call.awaited_id) return std::optional<Json>();
    return std::optional<Json>(Json{{"id", *call.awaited_id}, {"result", call.message["method"]}});
  };

  const auto before = Clock::now();
  EXPECT_EQ(mcp_request(connection, "initialize", Json::object(), 60s).value(), "initialize");
  EXPECT_TRUE(mcp_notify(connection, "notifications/initialized"));
  EXPECT_EQ(mcp_request(connection, "tools/list", Json::object(), 60s).value(), "tools/list");

  ASSERT_EQ(http.calls.size(), 3u);
  EXPECT_EQ(message_text(http.calls[0].message),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{}})");
  EXPECT_EQ(http.calls[0].awaited_id, 1u);
  // The limit is taken before the exchange and covers all of it.
  EXPECT_GE(http.calls[0].deadline, before + 60s);
  // With the check above, this brackets the deadline between 60 seconds after the start and 60
  // seconds from now.
  EXPECT_LE(http.calls[0].deadline, Clock::now() + 60s);
  EXPECT_EQ(message_text(http.calls[1].message),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(http.calls[1].awaited_id, std::nullopt);
  // A notification sent without a deadline has no limit at all.
  EXPECT_EQ(http.calls[1].deadline, kNoDeadline);
  // The notification between the two requests used no id, so the numbers run 1, none, 2.
  EXPECT_EQ(http.calls[2].awaited_id, 2u);
}

TEST(McpHttpRequest, Failures) {
  auto owned = std::make_unique<ScriptedHttp>();
  ScriptedHttp& http = *owned;
  McpConnection connection(std::move(owned));
  struct Case {
    Result<std::optional<Json>> exchange;
    std::string text;
  };
  // The codes for timeout and cancellation select fixed texts, and the transport's "abandoned" is
  // dropped. Another failure keeps its own message. An "error" member counts even when it is null,
  // and with no message to show the general text is used.
  const Case cases[] = {
      {fail_code(kTimedOut, "abandoned"), "The MCP server did not answer tools/call in time."},
      {fail_code(base::kCancelled, "abandoned"), "Stopped."},
      {fail("The MCP server answered 404 Not Found."), "The MCP server answered 404 Not Found."},
      {std::optional<Json>(parsed(R"({"id":1,"error":null})")),
       "The MCP server returned an error."},
  };
  for (const Case& c : cases) {
    // Captures the case by reference, which holds because answer is replaced before the next case
    // is used.
    http.answer = [&](const ScriptedHttp::Call&, const CancelToken*) { return c.exchange; };
    auto outcome = mcp_request(connection, "tools/call", Json::object(), 1s);
    ASSERT_FALSE(outcome) << c.text;
    EXPECT_EQ(outcome.error().message, c.text);
  }
  http.answer = [](const ScriptedHttp::Call&, const CancelToken*) -> Result<std::optional<Json>> {
    return fail_code(kTimedOut, "abandoned");
  };
  // A notification gets the same timeout text as a request, with its own method name in it.
  auto notified = mcp_notify(connection, "notifications/initialized", Clock::now());
  ASSERT_FALSE(notified);
  EXPECT_EQ(notified.error().message,
            "The MCP server did not answer notifications/initialized in time.");
}

}  // namespace
}  // namespace tarnix::mcp
