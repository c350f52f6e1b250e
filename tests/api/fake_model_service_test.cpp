// The fake model service itself, driven with httplib's client over loopback.

#include "support/fake_model_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

namespace tarnix::testing {
namespace {

using json = nlohmann::json;

// Posts chat and sign-in requests to an in-process fake service and checks the bytes, events and
// errors that come back, along with the requests the service recorded. A reply is gathered piece
// by piece as the client reads it, so a stream that breaks off still leaves its first part to look
// at. Most tests go from a JSON script to a service, through one post, to a comparison of events
// or raw body. Replies depend on rule order and on uses left, so the order of posts to one service
// matters.
struct Answer {
  httplib::Error error = httplib::Error::Success;
  int status = 0;
  httplib::Headers headers;
  std::vector<std::string> pieces;  // as the client's reads delivered them
  std::string body() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
  // The payloads of the data: lines, parsed.
  std::vector<json> events() const {
    std::vector<json> out;
    std::string all = body();
    // For "data: [DONE]\n" at offset 0 the newline is at 12, so the payload is the 6 characters
    // from offset 6. The search goes on from that newline. [DONE] is not valid JSON, so it is kept
    // as a string.
    for (size_t at = 0; (at = all.find("data: ", at)) != std::string::npos;) {
      size_t end = all.find('\n', at);
      std::string payload = all.substr(at + 6, end - at - 6);
      out.push_back(payload == "[DONE]" ? json("[DONE]") : json::parse(payload));
      at = end;
    }
    return out;
  }
};

Answer post(const FakeModelService& svc, const std::string& path, const json& body) {
  httplib::Client cli(svc.base_url());
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.body = body.dump();
  req.headers = {{"Content-Type", "application/json"},
                 {"Accept", "text/event-stream"},
                 {"Authorization", "Bearer sk-secret"}};
  Answer a;
  // Returning true keeps the transfer going. The pieces are stored in the answer itself, so they
  // survive when the connection fails and there is no response object.
  req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
    a.pieces.emplace_back(data, len);
    return true;
  };
  auto res = cli.send(req);
  // The error is set with or without a response. Without one, status stays 0 and headers stay
  // empty.
  a.error = res.error();
  if (res) {
    a.status = res->status;
    a.headers = res->headers;
  }
  return a;
}

json chat(json messages, json tools = json::array()) {
  return {{"max_tokens", 100},
          {"messages", messages},
          {"model", "m1"},
          {"stream", true},
          {"tools", tools}};
}

json user(const std::string& text) {
  return {{"role", "user"}, {"content", text}};
}

TEST(FakeModelService, StreamsTheShorthandAnswerAndLogsTheRequest) {
  FakeModelService svc(R"({"chat": [{"reply": {
      "reasoning": "hmm", "text": "Hé!", "piece_chars": 2,
      "tool_calls": [{"id": "call_7", "name": "read_file", "arguments": {"p": 1}}],
      "usage": [10, 5], "charge": "0.0125", "model": "m-real"}}]})"_json);
  Answer a = post(svc, "/v1/chat/completions", chat(json::array({user("hi")})));
  ASSERT_EQ(a.error, httplib::Error::Success);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.find("Content-Type")->second, "text/event-stream");
  // Wraps a delta as the single entry of the choices array, with index 0.
  auto delta = [](json d) { return json{{"choices", {{{"delta", d}, {"index", 0}}}}}; };
  // The pieces are counted in characters, not bytes: "Hé!" gives "Hé" and "!", though é takes two
  // bytes. The arguments are cut the same way from their compact text, so the 7 characters of
  // {"p":1} give three pieces of two and one of one. The first tool piece alone carries id, type
  // and name. Finish reason, model, charge and usage share the last event before [DONE].
  std::vector<json> want = {
      delta({{"reasoning_content", "hm"}}),
      delta({{"reasoning_content", "m"}}),
      delta({{"content", "Hé"}}),
      delta({{"content", "!"}}),
      delta({{"tool_calls",
              {{{"index", 0},
                {"id", "call_7"},
                {"type", "function"},
                {"function", {{"name", "read_file"}, {"arguments", "{\""}}}}}}}),
      delta({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "p\""}}}}}}}),
      delta({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", ":1"}}}}}}}),
      delta({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "}"}}}}}}}),
      {{"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}, {"index", 0}}}},
       {"model", "m-real"},
       {"tarnix", {{"charge_usd", "0.0125"}}},
       {"usage", {{"completion_tokens", 5}, {"prompt_tokens", 10}}}},
      "[DONE]"};
  EXPECT_EQ(a.events(), want);
  EXPECT_TRUE(a.body().ends_with("data: [DONE]\n\n"));

  auto log = svc.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/v1/chat/completions");
  // Header lookup ignores case, and the record in memory keeps the full key, whereas the log file
  // of the standalone program has it redacted.
  EXPECT_EQ(log[0].header("AUTHORIZATION"), "Bearer sk-secret");
  EXPECT_EQ(log[0].json()["messages"][0]["content"], "hi");
  EXPECT_EQ(log[0].rule, 0);
}

TEST(FakeModelService, PicksTheFirstRuleThatMatchesAndHasUsesLeft) {
  // The position of a rule in this list is the number the request log reports. Every condition
  // inside one match must hold for the rule to apply.
  FakeModelService svc(R"({"chat": [
      {"match": {"tool_call_id": "call_1"}, "reply": {"text": "after call_1"}},
      {"match": {"last_content": "once"}, "times": 1, "reply": {"text": "first"}},
      {"match": {"system": "helper", "tools": ["read_file"], "without_tools": ["bash"]},
       "reply": {"text": "helper"}}]})"_json);
  json sys = {{"role", "system"}, {"content", "You are a helper inside"}};
  json call = {{"role", "assistant"}, {"content", ""}};
  auto result = [](const std::string& id) {
    return json{{"role", "tool"}, {"content", "ok"}, {"tool_call_id", id}};
  };
  json read_file = {{"type", "function"}, {"function", {{"name", "read_file"}}}};
  json bash = {{"type", "function"}, {"function", {{"name", "bash"}}}};
  // The cases run in this order against one service because uses are counted across requests. The
  // second case spends the single use of rule 1, so the third, with the same last content, finds
  // no rule. In the second case a user message follows the result of call_1, so rule 0 no longer
  // applies. Offering bash rules out rule 2 through without_tools.
  struct Case {
    const char* what;
    json body;
    int rule;
  } cases[] = {
      {"answers call_1", chat({call, result("call_0"), result("call_1")}), 0},
      {"call_1 answered earlier", chat({call, result("call_1"), user("once")}), 1},
      {"times used up", chat({user("once")}), -1},
      {"system and tools", chat({sys, user("x")}, {read_file}), 2},
      {"a refused tool is offered", chat({sys, user("x")}, {read_file, bash}), -1},
  };
  for (const auto& c : cases) {
    Answer a = post(svc, "/v1/chat/completions", c.body);
    // Rule -1 stands for no match, which the service answers with status 500 and the code
    // fake_no_rule.
    EXPECT_EQ(a.status, c.rule < 0 ? 500 : 200) << c.what;
    EXPECT_EQ(svc.requests().back().rule, c.rule) << c.what;
    if (c.rule < 0) {
      EXPECT_NE(a.body().find("\"fake_no_rule\""), std::string::npos) << c.what;
    }
  }
}

TEST(FakeModelService, ErrorReplyCarriesStatusHeadersAndBody) {
  FakeModelService svc(R"({"chat": [{"reply": {"status": 429, "headers": {"Retry-After": "7"},
      "body": {"error": {"code": "rate_limited", "message": "Slow down."}}}}],
      "connect_poll": ["pending", 429, {"status": 500, "body": "<html>"}]})"_json);
  Answer a = post(svc, "/v1/chat/completions", chat(json::array({user("hi")})));
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(a.headers.find("Retry-After")->second, "7");
  EXPECT_EQ(json::parse(a.body()),
            R"({"error":{"code":"rate_limited","message":"Slow down."}})"_json);

  std::vector<std::pair<int, std::string>> polls;
  // Four polls against three scripted replies: a plain string becomes a status body, a number
  // becomes a status with an empty body, and the last reply is repeated once the list has run out.
  for (int i = 0; i < 4; ++i) {
    Answer p = post(svc, "/api/v1/connect/poll", {{"device_code", "d"}});
    polls.emplace_back(p.status, p.body());
  }
  std::vector<std::pair<int, std::string>> want = {
      {200, R"({"status":"pending"})"}, {429, ""}, {500, "<html>"}, {500, "<html>"}};
  EXPECT_EQ(polls, want);
}

TEST(FakeModelService, SplitWritesArriveByteIdentical) {
  // One write ends inside the two bytes of "é", another between CR and LF.
  std::string line = "data: {\"é\":1}\r\n\r\n";
  // The é starts at offset 8, so inside is 9, between its two bytes. The CR is at 14, and cr + 1
  // splits just before the LF.
  size_t inside = line.find("é") + 1;
  size_t cr = line.find('\r');
  json reply = {{"eol", "\r\n"}, {"write_bytes", 3}, {"write_gap_ms", 5}};
  // The raw event brings its own line ends and is sent as it stands. The text and done events get
  // the configured eol, twice each, as the expected body shows.
  reply["events"] = json::array({json{{"raw", line}, {"split_at", {3, inside, cr + 1}}},
                                 json{{"text", "ü"}}, json{{"done", true}}});
  FakeModelService svc(json{{"chat", json::array({json{{"reply", reply}}})}});
  Answer a = post(svc, "/v1/chat/completions", chat(json::array({user("hi")})));
  std::string want = line +
                     "data: {\"choices\":[{\"delta\":{\"content\":\"ü\"},\"index\":0}]}\r\n\r\n" +
                     "data: [DONE]\r\n\r\n";
  // The whole body is compared and not the pieces, because the client's reads need not fall where
  // the service's writes ended.
  EXPECT_EQ(a.body(), want);
}

TEST(FakeModelService, CutAndStallEndTheStream) {
  FakeModelService svc(
      R"({"chat": [{"reply": {"events": [{"text": "Hel"}, {"cut": true}]}}]})"_json);
  Answer cut = post(svc, "/v1/chat/completions", chat(json::array({user("cut")})));
  // A cut shows up as a client error, yet the text sent before it has still been delivered.
  EXPECT_NE(cut.error, httplib::Error::Success);
  EXPECT_NE(cut.body().find("Hel"), std::string::npos);

  // Stopping the service ends a stalled stream instead of waiting for it.
  auto stalled = std::make_unique<FakeModelService>(
      R"({"chat": [{"reply": {"events": [{"text": "Hel"}, {"stall": true}]}}]})"_json);
  Answer late;
  std::thread client(
      [&] { late = post(*stalled, "/v1/chat/completions", chat(json::array({user("x")}))); });
  // The request must have arrived before the service goes away; otherwise the client could fail on
  // connecting, or use the service object after it was destroyed.
  ASSERT_TRUE(stalled->wait_for_requests(1));
  stalled.reset();
  // The thread writes late, so it has to be joined before late is read.
  client.join();
  EXPECT_NE(late.error, httplib::Error::Success);
}

}  // namespace
}  // namespace tarnix::testing
