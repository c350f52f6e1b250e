#include "agent/turn_loop.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "agent/attachments.hpp"
#include "agent_fixture.hpp"
#include "session/session_store.hpp"

namespace tarnix::agent {
namespace {

using api::ApiError;
using api::ApiResult;
using api::ModelReply;
using perms::Mode;
using testing::AgentFixture;
using testing::tool_call;

// Answers requests from a script; each step may stream text first and may
// act on the token.
class ScriptedClient : public api::ModelClient {
 public:
  struct Step {
    std::vector<std::string> pieces;
    ApiResult<ModelReply> reply;
    bool cancel_first = false;  // sets the token before answering
  };
  ApiResult<ModelReply> stream(const api::ChatRequest& request, const api::OutputSink& sink,
                               const CancelToken& cancel) override {
    std::lock_guard<std::mutex> held(mutex_);
    requests.push_back(request);
    if (steps.empty()) return repeat ? repeat() : ModelReply{"fallback", {}, "stop", "m", 0, 0, 0};
    Step step = steps.front();
    steps.erase(steps.begin());
    for (const auto& piece : step.pieces) sink(api::OutputKind::text, piece);
    if (step.cancel_first) cancel.cancel();
    return step.reply;
  }
  std::vector<Step> steps;
  std::function<ApiResult<ModelReply>()> repeat;  // after the script ran out
  std::vector<api::ChatRequest> requests;

 private:
  std::mutex mutex_;
};

ModelReply answer(std::string content, std::vector<session::ToolCall> calls = {},
                  std::string finish = "stop") {
  return ModelReply{std::move(content), std::move(calls), std::move(finish), "m-1", 10, 5, 0.25};
}

struct LoopFixture : AgentFixture {
  std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
  session::Session session = session::new_session("proj", "old-model");
  CancelToken cancel;

  explicit LoopFixture(Mode mode = Mode::Auto) : AgentFixture(mode) { context.client = client; }
  void run(std::string display = "Do it\nplease",
           std::vector<session::Attachment> attachments = {}) {
    run_agent_turn(context, session, display, "the prompt", attachments, cancel);
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> codes;
    for (const auto& item : session.transcript) {
      if (auto* n = std::get_if<session::item::Notice>(&item)) codes.push_back(n->code);
    }
    return codes;
  }
  std::vector<std::string> roles() const {
    std::vector<std::string> out;
    for (const auto& m : session.messages) out.push_back(m.role);
    return out;
  }
};

TEST(TurnLoop, RunsToolCallsAndEndsWithTheAnswer) {
  LoopFixture f;
  f.dir.write("a.txt", "alpha\n");
  tarnix::testing::TempDir sessions;
  f.context.sessions_dir = sessions.path();
  f.add_hook("Stop", "echo finished");
  f.client->steps.push_back(
      {{"Let me ", "look."},
       answer(
           "Let me look.",
           {tool_call("c1", "read_file", R"({"path":"a.txt"})"),
            tool_call("c2", "write_file", R"({"path":"b.txt","content":"beta"})"),
            tool_call("c3", "todo_write", R"({"todos":[{"content":"check","status":"pending"}]})")},
           "tool_calls"),
       false});
  f.client->steps.push_back({{}, answer("Done."), false});

  f.run();

  EXPECT_EQ(f.session.title, "Do it");
  EXPECT_EQ(f.session.model, "test-model");
  EXPECT_EQ(f.roles(),
            (std::vector<std::string>{"user", "assistant", "tool", "tool", "tool", "assistant"}));
  EXPECT_EQ(f.session.messages[0].content, "the prompt");
  EXPECT_EQ(f.session.messages[1].tool_calls.size(), 3u);
  EXPECT_EQ(f.session.messages[2].tool_call_id, "c1");
  EXPECT_NE(f.session.messages[2].content.get<std::string>().find("alpha"), std::string::npos);
  EXPECT_EQ(f.session.messages[4].content, "Task list updated.");
  EXPECT_EQ(f.session.messages[5].content, "Done.");
  EXPECT_EQ(f.dir.read("b.txt"), "beta");

  ASSERT_EQ(f.session.transcript.size(), 7u);
  EXPECT_EQ(std::get<session::item::User>(f.session.transcript[0]).text, "Do it\nplease");
  EXPECT_EQ(std::get<session::item::Assistant>(f.session.transcript[1]).text, "Let me look.");
  const auto& write_item = std::get<session::item::Tool>(f.session.transcript[3]);
  EXPECT_EQ(write_item.id, "c2");
  EXPECT_EQ(write_item.name, "write_file");
  EXPECT_TRUE(write_item.ok);
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"hook_output"}));
  EXPECT_EQ(std::get<session::item::Notice>(f.session.transcript[6]).text, "finished\n");

  EXPECT_EQ(f.session.todos, (std::vector<session::Todo>{{"check", "pending"}}));
  ASSERT_EQ(f.session.checkpoints.size(), 1u);
  ASSERT_EQ(f.session.checkpoints[0].changes.size(), 1u);
  EXPECT_EQ(f.session.totals.input_tokens, 20u);
  EXPECT_EQ(f.session.totals.output_tokens, 10u);
  EXPECT_DOUBLE_EQ(f.session.totals.charge_usd, 0.5);

  ASSERT_EQ(f.client->requests.size(), 2u);
  const auto& second = f.client->requests[1];
  EXPECT_EQ(second.model, "test-model");
  EXPECT_EQ(second.max_tokens, 8192u);
  EXPECT_EQ(second.messages[0].role, "system");
  EXPECT_EQ(second.messages.size(), 6u);
  EXPECT_FALSE(second.tools.empty());

  std::vector<std::string> texts;
  bool saw_todos = false;
  for (const auto& e : f.sink->events) {
    if (auto* t = std::get_if<session::event::Text>(&e)) texts.push_back(t->text);
    saw_todos |= std::holds_alternative<session::event::Todos>(e);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Let me ", "look."}));
  EXPECT_TRUE(saw_todos);

  auto saved = session::load_session(sessions.path(), f.session.id);
  ASSERT_TRUE(saved) << saved.error().message;
  // Saved after the round of tool calls; the host saves the final answer.
  EXPECT_EQ(saved->messages.size(), 5u);
  // The changes so far are saved with it, so undo survives an end mid-turn.
  ASSERT_EQ(saved->checkpoints.size(), 1u);
  EXPECT_EQ(saved->checkpoints[0], f.session.checkpoints[0]);
}

TEST(TurnLoop, StopDuringTheReplyKeepsThePartialText) {
  LoopFixture f;
  f.add_hook("Stop", "touch stop-ran");
  f.client->steps.push_back({{"Half an "}, std::unexpected(api::cancelled_error()), true});
  f.run();
  EXPECT_EQ(f.roles(), (std::vector<std::string>{"user", "assistant"}));
  EXPECT_EQ(f.session.messages[1].content, "Half an ");
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"stopped"}));
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "stop-ran"));
  for (const auto& e : f.sink->events)
    EXPECT_FALSE(std::holds_alternative<session::event::Error>(e));
}

TEST(TurnLoop, StopBeforeABatchAnswersEveryCall) {
  LoopFixture f;
  f.client->steps.push_back(
      {{},
       answer("", {tool_call("a", "write_file", R"({"path":"x.txt","content":"x"})"),
                   tool_call("b", "list_dir", "{}")}),
       true});
  f.run();
  EXPECT_EQ(f.roles(), (std::vector<std::string>{"user", "assistant", "tool", "tool"}));
  EXPECT_EQ(f.session.messages[2].content, "Stopped by the person before this ran.");
  EXPECT_EQ(f.session.messages[3].content, "Stopped by the person before this ran.");
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "x.txt"));
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"stopped"}));
  EXPECT_TRUE(f.session.checkpoints.empty());
  EXPECT_EQ(f.client->requests.size(), 1u);
}

TEST(TurnLoop, StoppedBeforeTheFirstRequest) {
  LoopFixture f;
  f.cancel.cancel();
  f.run();
  EXPECT_TRUE(f.client->requests.empty());
  EXPECT_EQ(f.roles(), (std::vector<std::string>{"user"}));
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"stopped"}));
}

TEST(TurnLoop, StopNotices) {
  struct Case {
    const char* label;
    std::function<void(LoopFixture&)> setup;
    std::vector<std::string> notices;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"empty",
       [](LoopFixture& f) {
         f.client->steps.push_back({{}, answer(""), false});
       },
       {"empty_answer"},
       1},
      {"length",
       [](LoopFixture& f) {
         f.client->steps.push_back({{}, answer("cut", {}, "length"), false});
       },
       {"length"},
       1},
      {"error",
       [](LoopFixture& f) {
         f.client->steps.push_back(
             {{},
              std::unexpected(ApiError{std::nullopt, "rate_limited", "Slow down.", 429, true}),
              false});
       },
       {"rate_limited"},
       1},
      {"max_steps",
       [](LoopFixture& f) {
         f.client->repeat = [] { return answer("", {tool_call("l", "list_dir", "{}")}); };
       },
       {"max_steps"},
       kMaxSteps},
      {"hook_blocked",
       [](LoopFixture& f) { f.add_hook("UserPromptSubmit", "echo not now; exit 2"); },
       {"hook_blocked"},
       0},
      {"attachment", [](LoopFixture&) {}, {"attachment_too_large"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoopFixture f;
    c.setup(f);
    std::vector<session::Attachment> attachments;
    if (std::string_view(c.label) == "attachment") {
      attachments.push_back(
          {session::AttachmentKind::Text, "big.txt", std::string(kTextAttachmentLimit + 1, 'x')});
    }
    f.run("hi", attachments);
    EXPECT_EQ(f.notices(), c.notices);
    EXPECT_EQ(f.client->requests.size(), c.requests);
    EXPECT_TRUE(std::holds_alternative<session::item::User>(f.session.transcript.at(0)));
  }
}

TEST(TurnLoop, FailedRequestSendsAnErrorEvent) {
  LoopFixture f;
  f.client->steps.push_back(
      {{}, std::unexpected(ApiError{std::nullopt, "http", "Bad gateway.", 502, false}), false});
  f.run();
  ASSERT_FALSE(f.sink->events.empty());
  EXPECT_EQ(std::get<session::event::Error>(f.sink->events.back()),
            (session::event::Error{"http", "Bad gateway."}));
  EXPECT_EQ(std::get<session::item::Notice>(f.session.transcript.back()).text, "Bad gateway.");
}

TEST(TurnLoop, PromptHookOutputJoinsTheUserMessage) {
  LoopFixture f;
  f.add_hook("UserPromptSubmit", "echo extra");
  f.client->steps.push_back({{}, answer("ok"), false});
  f.run();
  EXPECT_EQ(f.session.messages[0].content, "the prompt\n\nAdded by the person's hook:\nextra\n");
}

TEST(TurnLoop, TaskCallsRunTogetherAndAnswerInOrder) {
  LoopFixture f;
  std::atomic<int> helpers = 0;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0, running = 0, most_running = 0;
  bool gave_up = false;  // the calls did not run together: wait no longer
  f.context.run_helper = [&](const TurnContext&, const session::ToolCall& call,
                             const nlohmann::json&, const CancelToken&) {
    ++helpers;
    {
      // The first six wait for one another; the seventh comes after them.
      std::unique_lock<std::mutex> held(mutex);
      ++arrived;
      most_running = std::max(most_running, ++running);
      changed.notify_all();
      if (!gave_up &&
          !changed.wait_for(held, std::chrono::seconds(10), [&] { return arrived >= 6; })) {
        gave_up = true;
      }
    }
    // The first call finishes last; its answer still comes first.
    if (call.id == "t0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      std::lock_guard<std::mutex> held(mutex);
      --running;
    }
    ToolOutcome out;
    out.ok = true;
    out.output = "done " + call.id;
    out.usage = session::Totals{1, 1, 0};
    return out;
  };
  std::vector<session::ToolCall> calls;
  for (int i = 0; i < 7; ++i) calls.push_back(tool_call("t" + std::to_string(i), "task", "{}"));
  f.client->steps.push_back({{}, answer("", calls), false});
  f.client->steps.push_back({{}, answer("all done"), false});
  f.run();
  EXPECT_EQ(helpers, 7);
  EXPECT_FALSE(gave_up);
  EXPECT_EQ(most_running, 6);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(f.session.messages[2 + i].content, "done t" + std::to_string(i));
  }
  EXPECT_EQ(f.session.totals.input_tokens, 20u + 7u);
}

// Runs a batch of three task calls with no room for another thread's stack;
// gives 0 when each was answered in order on the turn's own thread.
int run_a_batch_with_no_room_for_threads() {
  LoopFixture f;
  const std::thread::id turn_thread = std::this_thread::get_id();
  bool elsewhere = false;
  f.context.run_helper = [&](const TurnContext&, const session::ToolCall& call,
                             const nlohmann::json&, const CancelToken&) {
    elsewhere |= std::this_thread::get_id() != turn_thread;
    ToolOutcome out;
    out.ok = true;
    out.output = "done " + call.id;
    return out;
  };
  std::vector<session::ToolCall> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(tool_call("t" + std::to_string(i), "task", "{}"));
  f.client->steps.push_back({{}, answer("", calls), false});
  f.client->steps.push_back({{}, answer("all done"), false});
  // The address space may grow by 4 MiB: enough for the heap, not for a
  // thread's 8 MiB stack.
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t room =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{4} << 20);
  const rlimit limit{room, room};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  try {
    std::thread([] {}).join();
    return 3;  // a thread still started: the limit did not bite
  } catch (const std::system_error&) {
  }
  f.run();
  if (elsewhere || f.session.messages.size() < 5) return 1;
  for (int i = 0; i < 3; ++i) {
    if (f.session.messages[2 + i].content != "done t" + std::to_string(i)) return 1;
  }
  return 0;
}

// Calls whose thread cannot be started run one after another on the turn's
// own thread, each still answered in order.
TEST(TurnLoop, CallsWhoseThreadCannotStartRunHereInOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(run_a_batch_with_no_room_for_threads()), ::testing::ExitedWithCode(0), "");
}

// A helper that answers each task call with the output given for its id.
void answer_tasks_with(LoopFixture& f, std::map<std::string, std::string> outputs) {
  f.context.run_helper = [outputs](const TurnContext&, const session::ToolCall& call,
                                   const nlohmann::json&, const CancelToken&) {
    ToolOutcome out;
    out.ok = true;
    out.output = outputs.at(call.id);
    return out;
  };
}

TEST(TurnLoop, TheTranscriptKeepsTheLast6000BytesOfAToolOutput) {
  LoopFixture f;
  const std::map<std::string, std::string> outputs = {
      {"exact", std::string(6000, 'a')},
      {"over", "x" + std::string(6000, 'b')},
      // The last 6000 bytes would begin inside the two bytes of "é".
      {"split", "x\u00e9" + std::string(5999, 'c')},
  };
  answer_tasks_with(f, outputs);
  f.client->steps.push_back(
      {{},
       answer("", {tool_call("exact", "task", "{}"), tool_call("over", "task", "{}"),
                   tool_call("split", "task", "{}")}),
       false});
  f.client->steps.push_back({{}, answer("done"), false});
  f.run();
  const std::map<std::string, std::string> shown = {
      {"exact", std::string(6000, 'a')},
      {"over", "[earlier output removed]\n" + std::string(6000, 'b')},
      {"split", "[earlier output removed]\n" + std::string(5999, 'c')},
  };
  for (const auto& item : f.session.transcript) {
    if (auto* tool = std::get_if<session::item::Tool>(&item)) {
      EXPECT_EQ(tool->output, shown.at(tool->id)) << tool->id;
    }
  }
  for (std::size_t i = 2; i < 5; ++i) {  // the model gets all of each
    const auto& m = f.session.messages.at(i);
    EXPECT_EQ(m.content, outputs.at(*m.tool_call_id));
  }
}

TEST(TurnLoop, ABlockedPromptAddsNoMessageAndSavesNothing) {
  LoopFixture f;
  tarnix::testing::TempDir sessions;
  f.context.sessions_dir = sessions.path();
  f.add_hook("UserPromptSubmit", "echo not now >&2; exit 2");
  f.run();
  EXPECT_TRUE(f.session.messages.empty());
  EXPECT_TRUE(f.client->requests.empty());
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"hook_blocked"}));
  EXPECT_TRUE(std::filesystem::is_empty(sessions.path()));
}

TEST(TurnLoop, StopHooksRunAfterAFailedRequestAndAfterTheStepLimit) {
  struct Case {
    const char* label;
    std::function<void(LoopFixture&)> setup;
    const char* notice;
  };
  const std::vector<Case> cases = {
      {"failed request",
       [](LoopFixture& f) {
         f.client->steps.push_back(
             {{},
              std::unexpected(ApiError{std::nullopt, "http", "Bad gateway.", 502, false}),
              false});
       },
       "http"},
      {"step limit",
       [](LoopFixture& f) {
         f.client->repeat = [] { return answer("", {tool_call("l", "list_dir", "{}")}); };
       },
       "max_steps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoopFixture f;
    f.add_hook("Stop", "echo stop ran");
    c.setup(f);
    f.run();
    EXPECT_EQ(f.notices(), (std::vector<std::string>{c.notice, "hook_output"}));
    EXPECT_EQ(std::get<session::item::Notice>(f.session.transcript.back()).text, "stop ran\n");
  }
}

TEST(TurnLoop, EachReplySendsItsUsage) {
  LoopFixture f;
  f.client->steps.push_back({{}, answer("", {tool_call("l", "list_dir", "{}")}), false});
  f.client->steps.push_back({{}, ModelReply{"Done.", {}, "stop", "m-2", 7, 3, 0.125}, false});
  f.run();
  std::vector<session::event::Usage> usage;
  for (const auto& e : f.sink->events) {
    if (auto* u = std::get_if<session::event::Usage>(&e)) usage.push_back(*u);
  }
  EXPECT_EQ(usage,
            (std::vector<session::event::Usage>{{10, 5, 0.25, "m-1"}, {7, 3, 0.125, "m-2"}}));
  EXPECT_EQ(f.session.totals.input_tokens, 17u);
  EXPECT_EQ(f.session.totals.output_tokens, 8u);
  EXPECT_DOUBLE_EQ(f.session.totals.charge_usd, 0.375);
}

TEST(TurnLoop, AConversationThatOutgrowsItsBudgetIsCompactedWithinTheTurn) {
  LoopFixture f;
  f.context.context_length = 12000;  // the smallest budget: 24,000 bytes
  f.session.messages = {{"user", "the old question", {}, std::nullopt},
                        {"assistant", std::string(15000, 'o'), {}, std::nullopt}};
  answer_tasks_with(f, {{"t", std::string(10000, 'r')}});
  f.client->steps.push_back({{}, answer("", {tool_call("t", "task", "{}")}), false});
  f.client->steps.push_back({{}, answer("what happened so far"), false});
  f.client->steps.push_back({{}, answer("done"), false});
  f.run();

  ASSERT_EQ(f.client->requests.size(), 3u);
  // The first request fits; the tool's answer makes the second one too big,
  // so the older part of the conversation is summarised first.
  EXPECT_EQ(f.client->requests[0].messages.size(), 4u);
  EXPECT_EQ(f.client->requests[1].messages[0].content,
            "You write short, factual summaries of a coding session.");
  const auto& after = f.client->requests[2].messages;
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[1].content, "Summary of the earlier conversation:\nwhat happened so far");
  EXPECT_EQ(after[2].content, "the prompt");
  EXPECT_EQ(after[4].content, std::string(10000, 'r'));
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"compacted"}));
  EXPECT_EQ(f.session.messages.back().content, "done");
  bool compacting = false;
  for (const auto& e : f.sink->events) {
    if (auto* status = std::get_if<session::event::Status>(&e)) {
      compacting |= status->code == "compacting";
    }
  }
  EXPECT_TRUE(compacting);
}

TEST(TodoList, RejectsWhatIsNotAListOfTodos) {
  AgentFixture f;
  session::Session s;
  s.todos = {{"keep", "pending"}};
  for (const char* args : {"", "{\"todos\": 3}", "{\"todos\": [{\"content\": 1}]}"}) {
    ToolOutcome out = read_todo_list(f.context, s, tool_call("t", "todo_write", args));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.output, "todos must be a list of {content, status}.");
  }
  EXPECT_EQ(s.todos, (std::vector<session::Todo>{{"keep", "pending"}}));
  EXPECT_TRUE(f.sink->events.empty());
}

}  // namespace
}  // namespace tarnix::agent

namespace tarnix::agent {
namespace {

// Throws injected into a turn: inside a helper (on its thread, beside a
// helper that works), inside the model client, inside the sink.
TEST(TurnFaults, AThrowBecomesTheCallsFailureOrTheTurnsErrorNotice) {
  LoopFixture f;
  f.context.run_helper = [](const TurnContext&, const session::ToolCall& call,
                            const nlohmann::json&, const CancelToken&) -> ToolOutcome {
    if (call.id == "bad") throw std::runtime_error("helper broke");
    ToolOutcome out;
    out.ok = true;
    out.output = "fine";
    return out;
  };
  f.client->steps.push_back(
      {{}, answer("", {tool_call("bad", "task", "{}"), tool_call("good", "task", "{}")}), false});
  f.client->repeat = []() -> ApiResult<ModelReply> { throw std::runtime_error("client broke"); };
  f.run();

  std::vector<std::string> tool_messages;
  for (const auto& m : f.session.messages) {
    if (m.role == "tool") tool_messages.push_back(m.content.get<std::string>());
  }
  EXPECT_EQ(tool_messages,
            (std::vector<std::string>{"The tool failed inside Tarnix: helper broke", "fine"}));
  EXPECT_EQ(f.notices(), std::vector<std::string>{"internal"});
  auto* last = std::get_if<session::item::Notice>(&f.session.transcript.back());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text, "Something went wrong inside Tarnix: client broke");
  bool error_event = false;
  for (const auto& e : f.sink->events) {
    if (auto* error = std::get_if<session::event::Error>(&e))
      error_event = error->code == "internal";
  }
  EXPECT_TRUE(error_event);
}

}  // namespace
}  // namespace tarnix::agent
