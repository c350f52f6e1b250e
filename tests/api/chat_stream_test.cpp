// Streamed chat completions against the fake model service over loopback HTTP.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/connection.hpp"
#include "json/writer.hpp"
#include "support/fake_model_service.hpp"

namespace tarnix::api {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeModelService;
using Pieces = std::vector<std::pair<OutputKind, std::string>>;

// Gives the same request each time, so a test can build it again and compare it with the body the
// service received.
ChatRequest sample_request() {
  ChatRequest request;
  request.model = "tarnix:auto";
  request.max_tokens = 512;
  request.messages.push_back(session::Message{"system", "You help.", {}, std::nullopt});
  request.messages.push_back(session::Message{"user", "read a.txt", {}, std::nullopt});
  request.tools.push_back(nlohmann::json::parse(
      R"({"type":"function","function":{"name":"read_file","parameters":{}}})"));
  return request;
}

// The result starts as an error, so a run that never sets it counts as a failure.
struct Streamed {
  Pieces pieces;
  ApiResult<ModelReply> result = std::unexpected(ApiError{});
};

// Each test gives the fake service a script, connects to it and streams one request. The test
// clock records the waits between attempts, so retries are checked without real delay.
class ChatStreamTest : public ::testing::Test {
 protected:
  ApiConnection connection(const std::string& site) {
    ApiConnection c(site, "sk-secret-test-key", http::new_api_http_client());
    // The connection holds only a pointer to the fixture's clock, so it must not outlive the test.
    c.stream_options.clock = &clock;
    return c;
  }

  Streamed run(const ApiConnection& c, const CancelToken& cancel = CancelToken()) {
    Streamed s;
    OutputSink sink = [&](OutputKind kind, std::string_view piece) {
      // The piece is copied because a string_view does not own its bytes, and the test looks at
      // them after the call.
      s.pieces.emplace_back(kind, std::string(piece));
    };
    s.result = stream_chat_completion(c, sample_request(), sink, cancel);
    return s;
  }

  Streamed run_reply(const nlohmann::json& reply) {
    // The new service replaces the one before it, so its list of requests starts empty. The script
    // has a single entry with no "times", so every attempt gets the same reply.
    service = std::make_unique<FakeModelService>(nlohmann::json{{"chat", {{{"reply", reply}}}}});
    return run(connection(service->base_url()));
  }

  TestClock clock;
  std::unique_ptr<FakeModelService> service;
};

// Joins the pieces of one kind, so a test can compare the text without depending on where it was
// cut.
std::string joined(const Pieces& pieces, OutputKind kind) {
  std::string out;
  for (const auto& [k, p] : pieces) {
    if (k == kind) out += p;
  }
  return out;
}

TEST_F(ChatStreamTest, StreamsReasoningTextAndToolCallsInOrder) {
  Streamed s = run_reply(nlohmann::json::parse(R"({
      "reasoning": "Let me look.", "text": "Reading the file.",
      "tool_calls": [{"id": "call_1", "name": "read_file", "arguments": {"path": "a.txt"}}],
      "usage": [10, 5], "charge": "0.001", "model": "m-1", "piece_chars": 4})"));
  ASSERT_TRUE(s.result) << s.result.error().message;
  EXPECT_EQ(joined(s.pieces, OutputKind::thinking), "Let me look.");
  EXPECT_EQ(joined(s.pieces, OutputKind::text), "Reading the file.");
  ASSERT_GT(s.pieces.size(), 2u);
  // All the reasoning is sent before the answer's text, so the first piece is thinking and the
  // last is text.
  EXPECT_EQ(s.pieces.front().first, OutputKind::thinking);
  EXPECT_EQ(s.pieces.back().first, OutputKind::text);

  const ModelReply& r = *s.result;
  EXPECT_EQ(r.content, "Reading the file.");
  ASSERT_EQ(r.tool_calls.size(), 1u);
  EXPECT_EQ(r.tool_calls[0].id, "call_1");
  EXPECT_EQ(r.tool_calls[0].function.name, "read_file");
  // Arguments stay JSON text in the reply; they are not parsed here. The charge arrives as a
  // string, "0.001", and is turned into a number.
  EXPECT_EQ(r.tool_calls[0].function.arguments, R"({"path":"a.txt"})");
  EXPECT_EQ(r.finish_reason, "tool_calls");
  EXPECT_EQ(r.model, "m-1");
  EXPECT_EQ(r.prompt_tokens, 10u);
  EXPECT_EQ(r.completion_tokens, 5u);
  EXPECT_DOUBLE_EQ(r.charge_usd, 0.001);
  EXPECT_TRUE(clock.waits.empty());
}

TEST_F(ChatStreamTest, RequestCarriesThePrescribedHeadersAndBody) {
  Streamed s = run_reply(nlohmann::json{{"text", "ok"}});
  ASSERT_TRUE(s.result);
  auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/chat/completions");
  EXPECT_EQ(r.header("authorization"), "Bearer sk-secret-test-key");
  EXPECT_EQ(r.header("accept"), "text/event-stream");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("user-agent"), "TarnixDesktop/0.2.0");
  // The body must be the built request byte for byte. The next two checks pin the sorted order of
  // the keys and show that "stream" is set, which sample_request does not do itself.
  EXPECT_EQ(r.body, json::to_compact(build_chat_request(sample_request())));
  EXPECT_TRUE(r.body.starts_with(R"({"max_tokens":512,"messages":[)"));
  EXPECT_NE(r.body.find(R"("stream":true,"tools":[)"), std::string::npos);
}

// The same answer is sent once plainly and once in tiny writes. Where the network cuts the bytes
// must change neither the pieces nor the reply.
TEST_F(ChatStreamTest, SplitWritesAssembleTheSameAnswer) {
  const auto plain = nlohmann::json::parse(R"({
      "reasoning": "Ça va", "text": "Grüße ✓ done",
      "tool_calls": [{"id": "c", "name": "f", "arguments": {"p": "ä"}}], "piece_chars": 3})");
  Streamed whole = run_reply(plain);
  ASSERT_TRUE(whole.result);

  auto split = plain;
  split["eol"] = "\r\n";
  split["write_bytes"] = 2;  // every event in 2-byte writes: inside characters, CR | LF
  split["write_gap_ms"] = 1;
  Streamed pieces = run_reply(split);
  ASSERT_TRUE(pieces.result) << pieces.result.error().message;
  EXPECT_EQ(pieces.pieces, whole.pieces);
  EXPECT_EQ(*pieces.result, *whole.result);

  // Explicit cuts inside a multi-byte character and between CR and LF.
  const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"\xc3\xa9\"}}]}\r\n\r\n";
  // One past the first byte of the two-byte "é", so the cut falls between its bytes. The next
  // offset falls between CR and LF in the same way.
  size_t in_char = event.find('\xc3') + 1;
  size_t in_eol = event.find('\r') + 1;
  // dump() quotes and escapes the event, so it can stand as a string inside the JSON script.
  Streamed cut = run_reply(nlohmann::json::parse(R"({"events": [
      {"raw": )" + nlohmann::json(event).dump() + R"(, "split_at": [)" +
                                                 std::to_string(in_char) + "," +
                                                 std::to_string(in_eol) + R"(]},
      {"finish_reason": "stop"}, {"done": true}], "write_gap_ms": 5})"));
  ASSERT_TRUE(cut.result) << cut.result.error().message;
  EXPECT_EQ(cut.result->content, "\xc3\xa9");
  // One piece, not two: half a character must not reach the sink.
  EXPECT_EQ(cut.pieces.size(), 1u);
}

// The attempts include the first request, so there is always one wait fewer: 4 attempts go with 3
// waits, and 1 attempt with none.
struct ErrorCase {
  const char* name;
  const char* reply;
  ApiError error;
  size_t attempts;
  std::vector<seconds> waits;
};

// A failure is tried again only if it is retryable and no text has reached the sink, since a
// second attempt would repeat that text. That is why "Busy." takes 4 attempts before any text but
// 1 after it. Waits double from 2 seconds to 4 and 8; a Retry-After replaces them, up to 60
// seconds, so 120 becomes 60.
TEST_F(ChatStreamTest, FailuresGiveTheirErrorAndRetryByTheRule) {
  const std::string cut_off("The answer was cut off before it finished.");
  const ErrorCase cases[] = {
      {"invalid key",
       R"({"status": 401, "body": {"error": {"code": "invalid_api_key", "message": "Bad key."}}})",
       {std::nullopt, "invalid_api_key", "Bad key.", 401, false},
       1,
       {}},
      {"503 html with retry-after",
       R"({"status": 503, "headers": {"Retry-After": "7"}, "body": "<html>busy</html>"})",
       {7, "http_error", "Tarnix answered with status 503.", 503, true},
       4,
       {seconds(7), seconds(7), seconds(7)}},
      {"429 without retry-after",
       R"({"status": 429, "body": ""})",
       {std::nullopt, "http_error", "Tarnix answered with status 429.", 429, true},
       4,
       {seconds(2), seconds(4), seconds(8)}},
      {"429 with a long retry-after",
       R"({"status": 429, "headers": {"Retry-After": "120"}})",
       {120, "http_error", "Tarnix answered with status 429.", 429, true},
       4,
       {seconds(60), seconds(60), seconds(60)}},
      {"redirect not followed",
       R"({"status": 302, "headers": {"Location": "{{base_url}}/elsewhere"}, "body": ""})",
       {std::nullopt, "http_error", "Tarnix answered with status 302.", 302, false},
       1,
       {}},
      {"error event before any text",
       R"({"events": [{"error": {"code": "overloaded", "message": "Busy."}}]})",
       {std::nullopt, "overloaded", "Busy.", 502, true},
       4,
       {seconds(2), seconds(4), seconds(8)}},
      {"error event after text",
       R"({"events": [{"text": "a"}, {"error": {"code": "overloaded", "message": "Busy."}}]})",
       {std::nullopt, "overloaded", "Busy.", 502, true},
       1,
       {}},
      {"2xx plain json",
       R"({"status": 200, "body": {"id": "x"}})",
       {std::nullopt, "interrupted", cut_off, 0, true},
       4,
       {seconds(2), seconds(4), seconds(8)}},
      {"text then a cut connection",
       R"({"events": [{"text": "Do"}, {"cut": true}]})",
       {std::nullopt, "interrupted", cut_off, 0, true},
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is shared by all the cases, so the waits of the last one must go first.
    clock.waits.clear();
    Streamed s = run_reply(nlohmann::json::parse(c.reply));
    ASSERT_FALSE(s.result);
    EXPECT_EQ(s.result.error(), c.error);
    EXPECT_EQ(service->requests().size(), c.attempts);
    // The table is in seconds and the clock records milliseconds; building the vector from the
    // range converts each value.
    std::vector<milliseconds> waits(c.waits.begin(), c.waits.end());
    EXPECT_EQ(clock.waits, waits);
  }
}

TEST_F(ChatStreamTest, EndMarkEndsReadingThoughTheConnectionStaysOpen) {
  // After the end mark the service keeps the connection open and silent. A reader that waited for
  // it to close would not return with this answer.
  Streamed s = run_reply(
      nlohmann::json::parse(R"({"events": [{"text": "a"}, {"done": true}, {"stall": true}]})"));
  ASSERT_TRUE(s.result) << s.result.error().message;
  EXPECT_EQ(s.result->content, "a");
}

TEST_F(ChatStreamTest, ErrorBodyPastTheBoundCountsAsUnreadable) {
  // Valid JSON whose error object would be read, were the body not too long.
  nlohmann::json body = {{"error",
                          {{"code", "huge"},
                           {"message", std::string(http::kMaxCollectedBodyBytes, 'x')},
                           {"retryable", false}}}};
  // The message alone is as long as the bound, so the whole body is over it. The error is then
  // made from the status; had the body been read, the code would be "huge".
  Streamed s = run_reply(nlohmann::json{{"status", 500}, {"body", body}});
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error(),
            (ApiError{std::nullopt, "http_error", "Tarnix answered with status 500.", 500, false}));
}

TEST_F(ChatStreamTest, RetryAfterATransientFailureGivesTheAnswer) {
  // The first entry serves one request and the second takes over, so the retry gets the answer
  // after a single wait of 2 seconds.
  service = std::make_unique<FakeModelService>(nlohmann::json::parse(R"({"chat": [
      {"times": 1, "reply": {"status": 503, "body": "down"}},
      {"reply": {"text": "fine"}}]})"));
  Streamed s = run(connection(service->base_url()));
  ASSERT_TRUE(s.result);
  EXPECT_EQ(s.result->content, "fine");
  EXPECT_EQ(clock.waits, std::vector<milliseconds>{seconds(2)});
  EXPECT_EQ(service->requests().size(), 2u);
}

TEST_F(ChatStreamTest, UnreachableServiceIsANetworkError) {
  // Nothing listens on port 1, and no other test can take it meanwhile.
  Streamed s = run(connection("http://127.0.0.1:1"));
  ASSERT_FALSE(s.result);
  // No response came, so the status is 0. Such an error is retried like a busy service, with the
  // same three waits.
  EXPECT_EQ(s.result.error(),
            (ApiError{std::nullopt, "network",
                      "Could not reach Tarnix. Check your internet connection.", 0, true}));
  EXPECT_EQ(clock.waits, (std::vector<milliseconds>{seconds(2), seconds(4), seconds(8)}));
}

// The stream sends a model name, then goes silent. The code is "interrupted", as for a cut
// connection, but the error is final: no text had arrived, and still only one request is made.
TEST_F(ChatStreamTest, SilentStreamEndsAtTheIdleDeadline) {
  service = std::make_unique<FakeModelService>(nlohmann::json::parse(
      R"({"chat": [{"reply": {"events": [{"model": "m"}, {"stall": true}]}}]})"));
  ApiConnection c = connection(service->base_url());
  c.stream_options.idle_timeout = milliseconds(300);
  Streamed s = run(c);
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error(),
            (ApiError{std::nullopt, "interrupted", "The model stopped answering.", 0, false}));
  EXPECT_EQ(service->requests().size(), 1u);
}

// Runs the stream on a worker, fires the token once `ready` returns, and
// measures how long the call takes to end after the cancel.
struct Stopped {
  Streamed streamed;
  milliseconds after_cancel{};
};

// The worker writes the result and this thread reads it only after the join, so it needs no lock.
// The token must be cancelled before the join, or a stalled stream would keep the worker waiting.
Stopped stop_when(const ApiConnection& c, const std::function<void(const CancelToken&)>& ready) {
  CancelToken token;
  CancelToken piece_seen;  // used as a one-time signal from the sink
  Stopped out;
  std::thread worker([&] {
    OutputSink sink = [&](OutputKind kind, std::string_view piece) {
      out.streamed.pieces.emplace_back(kind, std::string(piece));
      piece_seen.cancel();
    };
    out.streamed.result = stream_chat_completion(c, sample_request(), sink, token);
  });
  // Blocks until the request has got as far as the test wants, so the cancel does not come before
  // there is something to stop.
  ready(piece_seen);
  auto cancelled_at = std::chrono::steady_clock::now();
  token.cancel();
  worker.join();
  out.after_cancel =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - cancelled_at);
  return out;
}

// The stop is tried at three points: while text is streaming, before any response, and with a
// reply that asks for a 60 second wait. Each must end quickly with the cancel error.
TEST_F(ChatStreamTest, StopEndsTheRequestAtOnce) {
  struct Case {
    const char* name;
    const char* reply;
    bool waits_for_text;
  };
  const Case cases[] = {
      {"mid-stream", R"({"events": [{"text": "Hel"}, {"stall": true}]})", true},
      {"before the status line", R"({"stall": true})", false},
      {"during a retry wait", R"({"status": 429, "headers": {"Retry-After": "60"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service = std::make_unique<FakeModelService>(
        nlohmann::json{{"chat", {{{"reply", nlohmann::json::parse(c.reply)}}}}});
    // The test clock would skip the retry wait and leave nothing to interrupt, so this connection
    // does not use it.
    ApiConnection conn(service->base_url(), "sk-test", http::new_api_http_client());  // real clock
    Stopped stopped = stop_when(conn, [&](const CancelToken& piece_seen) {
      if (c.waits_for_text) {
        // With text expected, the signal comes from the sink; in the other cases nothing reaches
        // the sink, so the arrival of the request has to do.
        EXPECT_TRUE(piece_seen.wait_for(seconds(20)));
      } else {
        EXPECT_TRUE(service->wait_for_requests(1));
      }
    });
    ASSERT_FALSE(stopped.streamed.result);
    EXPECT_EQ(stopped.streamed.result.error(), cancelled_error());
    // Five seconds leave room for a slow machine, yet are far below the 60 second wait, which must
    // therefore have been broken off.
    EXPECT_LT(stopped.after_cancel, seconds(5));
    // A cancelled request is not tried again, and the text that came before the stop is kept.
    EXPECT_EQ(service->requests().size(), 1u);
    if (c.waits_for_text) {
      EXPECT_EQ(stopped.streamed.pieces, (Pieces{{OutputKind::text, "Hel"}}));
    }
  }
}

}  // namespace
}  // namespace tarnix::api
