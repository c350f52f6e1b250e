/*
 * Checks compact_conversation from the outside: the request it sends, the messages it leaves in
 * the session, and the totals, transcript and events it records. The tests follow its stages in
 * order of cost, from pruning alone, through a summary written by the model, to plain trimming
 * when no summary can be had. Most run against a scripted client that keeps its requests; the last
 * one goes through a real connection to a fake service and compares the JSON body.
 */
#include "agent/compaction.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/budget.hpp"
#include "api/connection.hpp"
#include "support/fake_model_service.hpp"

namespace tarnix::agent {
namespace {

using session::AgentEvent;
using session::Message;

Message text(std::string role, std::string content) {
  Message m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

Message tool(std::string id, std::string output) {
  Message m = text("tool", std::move(output));
  m.tool_call_id = std::move(id);
  return m;
}

Message assistant_call(std::string id) {
  Message m = text("assistant", "");
  session::ToolCall c;
  c.id = std::move(id);
  c.function.name = "read_file";
  c.function.arguments = R"({"path":"a.txt"})";
  m.tool_calls.push_back(std::move(c));
  return m;
}

// Answers every request with one scripted result and keeps the requests.
class StandInClient : public api::ModelClient {
 public:
  explicit StandInClient(api::ApiResult<api::ModelReply> result) : result_(std::move(result)) {}
  api::ApiResult<api::ModelReply> stream(const api::ChatRequest& request,
                                         const api::OutputSink& sink,
                                         const CancelToken& cancel) override {
    // Recorded before the cancel check, so a cancelled run still shows one request.
    requests.push_back(request);
    if (cancel.is_cancelled()) return std::unexpected(api::cancelled_error());
    // Something is streamed even for an empty reply. The "empty" case below thus shows that the
    // final content decides whether there is a summary, not the streamed text.
    if (result_) sink(api::OutputKind::text, result_->content.empty() ? "x" : result_->content);
    return result_;
  }
  std::vector<api::ChatRequest> requests;

 private:
  api::ApiResult<api::ModelReply> result_;
};

api::ModelReply summary_reply(std::string content) {
  api::ModelReply r;
  r.content = std::move(content);
  r.model = "m-summary";
  // These figures reach the session totals and the Usage event, and the model name differs from
  // the requested "m-main" to show that the event reports the one in the reply.
  r.prompt_tokens = 120;
  r.completion_tokens = 30;
  r.charge_usd = 0.25;
  r.finish_reason = "stop";
  return r;
}

// Holds the client and the event list that a context works on. The callback made in context()
// captures this object's address, so the object must stay in place and outlive each context taken
// from it.
struct Compaction {
  explicit Compaction(api::ApiResult<api::ModelReply> result) : client(std::move(result)) {}

  CompactionContext context(std::optional<uint64_t> tokens = 8000) {
    return {tokens, 1000, "m-main", client, [this](const AgentEvent& e) { events.push_back(e); }};
  }

  StandInClient client;
  std::vector<AgentEvent> events;
};

// Base budget 24000 (8000 tokens): an old turn of 30000 bytes, then the
// current request and its tool round.
std::vector<Message> long_conversation() {
  // The last user message, at index 2, starts the part that must survive. The two old messages
  // hold 30000 bytes of text and push the whole over 24000; without them the rest is far below it.
  return {text("user", std::string(20000, 'a')), text("assistant", std::string(10000, 'b')),
          text("user", "now fix it"), assistant_call("c1"), tool("c1", "file text")};
}

const AgentEvent kCompacting = session::event::Status{"compacting"};

TEST(Compaction, AutomaticStopsQuietlyWhenPruningIsEnough) {
  Compaction c(summary_reply("S"));
  session::Session s;
  s.messages.push_back(text("user", "go"));
  for (int i = 0; i < 7; ++i) {
    std::string id = "c" + std::to_string(i);
    s.messages.push_back(assistant_call(id));
    // Only the oldest output is large. Once the note replaces its 30000 bytes, the other six
    // outputs of 100 bytes fit easily.
    s.messages.push_back(tool(id, std::string(i == 0 ? 30000 : 100, 'o')));
  }
  compact_conversation(c.context(), s, ForceCompaction::No, CancelToken());
  // No event at all, not even the "compacting" status: that is sent only when pruning did not get
  // the conversation within the budget.
  EXPECT_TRUE(c.events.empty());
  EXPECT_TRUE(c.client.requests.empty());
  EXPECT_EQ(s.messages[2].content,
            "[old tool output removed to save space; run the tool again if it is needed]");
  EXPECT_EQ(s.messages.size(), 15u);
  EXPECT_TRUE(s.transcript.empty());
}

TEST(Compaction, AutomaticSummaryReplacesWhatCameBeforeTheRequest) {
  Compaction c(summary_reply("They asked for a fix."));
  session::Session s;
  // Starts from non-zero totals to show that the summary's usage is added and does not overwrite
  // them: 1 + 120, 2 + 30 and 0.5 + 0.25.
  s.totals = {1, 2, 0.5};
  s.messages = long_conversation();
  // Copied before the call, which rewrites the session's messages in place.
  const auto tail = std::vector<Message>(s.messages.begin() + 2, s.messages.end());

  compact_conversation(c.context(), s, ForceCompaction::No, CancelToken());

  ASSERT_EQ(c.client.requests.size(), 1u);
  const auto& request = c.client.requests[0];
  EXPECT_EQ(request.model, "m-main");
  EXPECT_EQ(request.max_tokens, 1000u);
  EXPECT_TRUE(request.tools.empty());
  // The system text, the two old messages and the closing instruction; the current request and its
  // tool round are not sent.
  ASSERT_EQ(request.messages.size(), 4u);
  EXPECT_EQ(request.messages[0],
            text("system", "You write short, factual summaries of a coding session."));
  // The copies were cut to three quarters of the base budget: 18000 / 2 each.
  EXPECT_EQ(request.messages[1].content, "[earlier output removed]\n" + std::string(9000, 'a'));
  EXPECT_EQ(request.messages[2].content, "[earlier output removed]\n" + std::string(9000, 'b'));
  EXPECT_EQ(
      request.messages[3],
      text("user",
           std::string(
               "Summarize this conversation so the work can continue: what was asked, what was "
               "done, which files matter and what is left. Answer with the summary only.")));

  // One summary message stands for the two old ones, followed by the three messages of the current
  // turn unchanged.
  ASSERT_EQ(s.messages.size(), 4u);
  EXPECT_EQ(s.messages[0],
            text("user", "Summary of the earlier conversation:\nThey asked for a fix."));
  EXPECT_EQ(std::vector<Message>(s.messages.begin() + 1, s.messages.end()), tail);
  EXPECT_EQ(s.totals, (session::Totals{121, 32, 0.75}));
  const session::Item notice = session::item::Notice{"compacted", ""};
  ASSERT_EQ(s.transcript.size(), 1u);
  EXPECT_EQ(s.transcript[0], notice);
  // The order matters here: the status comes before the request, the usage once the reply is in,
  // and the notice last.
  const std::vector<AgentEvent> expected{kCompacting,
                                         session::event::Usage{120, 30, 0.25, "m-summary"},
                                         session::event::ItemAdded{notice}};
  EXPECT_EQ(c.events, expected);
}

TEST(Compaction, FailedOrEmptySummaryOnlyTrims) {
  struct Case {
    const char* name;
    api::ApiResult<api::ModelReply> result;
    bool cancel;
  };
  // Three ways to end without a summary: the client fails, the reply has no text, or the token was
  // cancelled before the call. In the last case the scripted "S" is never returned.
  const Case cases[] = {
      {"error", std::unexpected(api::network_error(api::TimedOut::No)), false},
      {"empty", summary_reply(""), false},
      {"cancelled", summary_reply("S"), true},
  };
  for (const auto& k : cases) {
    Compaction c(k.result);
    session::Session s;
    s.messages = long_conversation();
    const auto tail = std::vector<Message>(s.messages.begin() + 2, s.messages.end());
    CancelToken cancel;
    if (k.cancel) cancel.cancel();

    compact_conversation(c.context(), s, ForceCompaction::No, cancel);

    EXPECT_EQ(c.client.requests.size(), 1u) << k.name;
    // The final trim drops the old turn to get within 24000 bytes.
    EXPECT_EQ(s.messages, tail) << k.name;
    // The empty reply reports 120 and 30 tokens, yet nothing is added to the totals and no Usage
    // event follows.
    EXPECT_EQ(s.totals, session::Totals{}) << k.name;
    EXPECT_TRUE(s.transcript.empty()) << k.name;
    EXPECT_EQ(c.events, std::vector<AgentEvent>{kCompacting}) << k.name;
  }
}

TEST(Compaction, ForcedWithOneMessageOnlyTrims) {
  Compaction c(summary_reply("S"));
  session::Session s;
  // A single message has nothing before it to summarize, so no request is made although compaction
  // is forced. The final trim has one message to share the 24000 bytes, so its last 24000 are kept
  // behind the note.
  s.messages = {text("user", std::string(30000, 'q'))};
  compact_conversation(c.context(), s, ForceCompaction::Yes, CancelToken());
  EXPECT_TRUE(c.client.requests.empty());
  EXPECT_EQ(c.events, std::vector<AgentEvent>{kCompacting});
  EXPECT_EQ(s.messages[0].content, "[earlier output removed]\n" + std::string(24000, 'q'));
}

TEST(Compaction, ForcedSummarisesEverythingAndStripsImagesOfTheCopies) {
  Compaction c(summary_reply("All of it."));
  session::Session s;
  Message with_image;
  with_image.role = "user";
  with_image.content =
      nlohmann::json::array({nlohmann::json{{"type", "text"}, {"text", "see this"}},
                             nlohmann::json{{"type", "image_url"},
                                            {"image_url", {{"url", "data:image/png;base64,AA"}}}}});
  s.messages = {with_image, text("assistant", "seen")};

  // Unknown context length means a budget of 380000, so these two short messages are compacted
  // only because the call forces it.
  compact_conversation(c.context(std::nullopt), s, ForceCompaction::Yes, CancelToken());

  ASSERT_EQ(c.client.requests.size(), 1u);
  EXPECT_EQ(c.client.requests[0].max_tokens, 1000u);
  EXPECT_EQ(c.client.requests[0].messages[1].content,
            "see this\n[an image was attached here and is no longer included]");
  // A forced run has no current request to spare, so the last message goes into the summary too
  // and one message remains.
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].content, "Summary of the earlier conversation:\nAll of it.");

  // Only the copies lose their images: after a failed summary the session keeps them.
  Compaction failing(std::unexpected(api::network_error(api::TimedOut::Yes)));
  // The first run replaced the messages with its summary, so they are set again.
  s.messages = {with_image, text("assistant", "seen")};
  compact_conversation(failing.context(std::nullopt), s, ForceCompaction::Yes, CancelToken());
  EXPECT_EQ(s.messages[0], with_image);
}

TEST(Compaction, RequestMaxTokens) {
  // The context length capped at 8192, where an absent or zero length also gives 8192 and a
  // smaller one is used as it is.
  EXPECT_EQ(request_max_tokens(std::nullopt), 8192u);
  EXPECT_EQ(request_max_tokens(0), 8192u);
  EXPECT_EQ(request_max_tokens(1), 1u);
  EXPECT_EQ(request_max_tokens(8191), 8191u);
  EXPECT_EQ(request_max_tokens(8192), 8192u);
  EXPECT_EQ(request_max_tokens(100000), 8192u);
}

TEST(Compaction, SummaryThroughTheModelService) {
  // The scripted reply is chosen by words from the system text, so a change to that text must be
  // made here as well.
  testing::FakeModelService service(nlohmann::json::parse(R"({"chat": [
    {"match": {"system": "factual summaries"},
     "reply": {"text": "Fixed the parser.", "usage": [40, 6], "model": "m-fake"}}]})"));
  api::ApiConnection connection(service.base_url(), "sk-test-key", http::new_api_http_client());
  std::vector<AgentEvent> events;
  // No output limit is given here, and the body below shows that 8192 is then sent.
  CompactionContext context{8000, std::nullopt, "m-main", connection,
                            [&](const AgentEvent& e) { events.push_back(e); }};
  session::Session s;
  s.messages = {text("user", "fix the parser"), text("assistant", "done"), text("user", "thanks")};

  compact_conversation(context, s, ForceCompaction::Yes, CancelToken());

  auto requests = service.requests("/v1/chat/completions");
  ASSERT_EQ(requests.size(), 1u);
  // A brace list becomes a JSON object when each element is a pair that starts with a string, and
  // an array otherwise. The five messages are objects, so the list around them is an array.
  const nlohmann::json expected_body = {
      {"model", "m-main"},
      {"max_tokens", 8192},
      {"stream", true},
      {"messages",
       {{{"role", "system"},
         {"content", "You write short, factual summaries of a coding session."}},
        {{"role", "user"}, {"content", "fix the parser"}},
        {{"role", "assistant"}, {"content", "done"}},
        {{"role", "user"}, {"content", "thanks"}},
        {{"role", "user"},
         {"content",
          "Summarize this conversation so the work can continue: what was asked, what was done, "
          "which files matter and what is left. Answer with the summary only."}}}}};
  // The whole body is compared, so an extra field, such as an empty list of tools, would fail the
  // test.
  EXPECT_EQ(requests[0].json(), expected_body);
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].content, "Summary of the earlier conversation:\nFixed the parser.");
  EXPECT_EQ(s.totals.input_tokens, 40u);
  EXPECT_EQ(s.totals.output_tokens, 6u);
  ASSERT_EQ(events.size(), 3u);
  // The scripted usage names no charge, which is reported as 0. The event stands second, between
  // the status and the notice.
  EXPECT_EQ(events[1], AgentEvent(session::event::Usage{40, 6, 0, "m-fake"}));
}

}  // namespace
}  // namespace tarnix::agent
