/*
 * Runs whole agent turns against a scripted model client and checks the messages, transcript,
 * events and totals they leave behind. A test queues replies in the client's steps, may set
 * run_helper to answer the "task" calls, and then calls run(), which plays the turn to its end, so
 * all of this must be in place before. When the queued steps are used up, the client's repeat
 * function answers if one is set. A step that ends in true goes with the person stopping the turn
 * at that point. Helpers may run on several threads at once, so state they change needs a lock or
 * an atomic.
 */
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

#include "agent/attachments.hpp"
#include "agent_fixture.hpp"
#include "loop_fixture.hpp"
#include "session/session_store.hpp"

namespace tarnix::agent {
namespace {

using api::ApiError;
using api::ApiResult;
using api::ModelReply;
using perms::Mode;
using testing::AgentFixture;
using testing::answer;
using testing::LoopFixture;
using testing::ScriptedClient;
using testing::tool_call;

// The client streams some text and then returns the cancel error. The text already streamed
// becomes the assistant message, so the conversation keeps what the person saw.
TEST(TurnLoop, StopDuringTheReplyKeepsThePartialText) {
  LoopFixture f;
  // The hook would leave a file behind; its absence below shows that Stop hooks do not run after a
  // stop by the person.
  f.add_hook("Stop", "touch stop-ran");
  f.client->steps.push_back({{"Half an "}, std::unexpected(api::cancelled_error()), true});
  f.run();
  EXPECT_EQ(f.roles(), (std::vector<std::string>{"user", "assistant"}));
  EXPECT_EQ(f.session.messages[1].content, "Half an ");
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"stopped"}));
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "stop-ran"));
  // The client did return an error, but a stop that was asked for is told by its notice alone, not
  // by an Error event.
  for (const auto& e : f.sink->events)
    EXPECT_FALSE(std::holds_alternative<session::event::Error>(e));
}

// The stop comes with the reply, before either call runs. Both calls still get a tool message,
// because chat completion services refuse a conversation in which a tool call has no answer.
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
  // Nothing was written, so the turn leaves no checkpoint behind.
  EXPECT_TRUE(f.session.checkpoints.empty());
  EXPECT_EQ(f.client->requests.size(), 1u);
}

// The token is cancelled before the turn starts. The user's message is still added, but the model
// is not asked.
TEST(TurnLoop, StoppedBeforeTheFirstRequest) {
  LoopFixture f;
  f.cancel.cancel();
  f.run();
  EXPECT_TRUE(f.client->requests.empty());
  EXPECT_EQ(f.roles(), (std::vector<std::string>{"user"}));
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"stopped"}));
}

TEST(TurnLoop, FailedRequestSendsAnErrorEvent) {
  LoopFixture f;
  f.client->steps.push_back(
      {{}, std::unexpected(ApiError{std::nullopt, "http", "Bad gateway.", 502, false}), false});
  f.run();
  ASSERT_FALSE(f.sink->events.empty());
  // The event carries the error's code and message but not its status, and it is the last one
  // sent. The notice below holds the same message.
  EXPECT_EQ(std::get<session::event::Error>(f.sink->events.back()),
            (session::event::Error{"http", "Bad gateway."}));
  EXPECT_EQ(std::get<session::item::Notice>(f.session.transcript.back()).text, "Bad gateway.");
}

// Seven calls show both sides of the limit: six must run at the same time, and the seventh must
// wait for a free place.
TEST(TurnLoop, TaskCallsRunTogetherAndAnswerInOrder) {
  LoopFixture f;
  // Atomic because it is counted up before the lock is taken.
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
      // The first five calls block here until the sixth arrives. The count of arrivals never
      // falls, so the seventh passes at once. If the calls ran one by one, the first would give up
      // after 10 seconds and the flag would spare the rest the same wait.
      if (!gave_up &&
          !changed.wait_for(held, std::chrono::seconds(10), [&] { return arrived >= 6; })) {
        gave_up = true;
      }
    }
    // The first call finishes last; its answer still comes first.
    if (call.id == "t0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      std::lock_guard<std::mutex> held(mutex);
      // Counted down before the helper returns, so a call that starts in its place finds at most
      // five running. Otherwise the seventh would raise most_running to 7.
      --running;
    }
    ToolOutcome out;
    out.ok = true;
    out.output = "done " + call.id;
    // The helper's own use of tokens is added to the session's totals, one token in for each call.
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
  // Two model replies of 10 tokens each, plus one for each of the seven helpers: 27.
  EXPECT_EQ(f.session.totals.input_tokens, 20u + 7u);
}

// A helper that answers each task call with the output given for its id.
void answer_tasks_with(LoopFixture& f, std::map<std::string, std::string> outputs) {
  // The map is captured by copy, since the helper runs after this function has returned and a
  // reference would then dangle. An id missing from the map makes at() throw.
  f.context.run_helper = [outputs](const TurnContext&, const session::ToolCall& call,
                                   const nlohmann::json&, const CancelToken&) {
    ToolOutcome out;
    out.ok = true;
    out.output = outputs.at(call.id);
    return out;
  };
}

// The limit of 6000 is tried at its edge: "exact" stays whole, and "over", at 6001 bytes, loses
// its "x". In "split", 1 + 2 + 5999 makes 6002 bytes, so the cut would fall at offset 2, the
// second byte of the "é". The cut moves on to the next whole character and 5999 bytes remain.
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
  // The line saying that output was removed comes on top of the 6000 bytes and is not counted in
  // them.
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

TEST(TurnLoop, EachReplySendsItsUsage) {
  LoopFixture f;
  f.client->steps.push_back({{}, answer("", {tool_call("l", "list_dir", "{}")}), false});
  // This reply has its own model name and numbers, so a mix-up between the two replies would show.
  // The sums are 10 + 7, 5 + 3 and 0.25 + 0.125.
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
  // The old answer's 15,000 bytes fit the budget of 24,000. The tool's 10,000 bytes bring the sum
  // to 25,000 and force the summary.
  f.session.messages = {{"user", "the old question", {}, std::nullopt},
                        {"assistant", std::string(15000, 'o'), {}, std::nullopt}};
  answer_tasks_with(f, {{"t", std::string(10000, 'r')}});
  // The summary is requested through the same client, so its reply must be queued between the tool
  // call and the final answer.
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
  // Five messages: system, summary, prompt, the assistant's tool call and its answer. Only the
  // conversation before this turn is replaced; the turn's own messages stay whole.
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
  // The arguments fail at different depths: one has a number where the list belongs, another has a
  // list whose entry holds a number as its content.
  for (const char* args : {"", "{\"todos\": 3}", "{\"todos\": [{\"content\": 1}]}"}) {
    ToolOutcome out = read_todo_list(f.context, s, tool_call("t", "todo_write", args));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.output, "todos must be a list of {content, status}.");
  }
  // Arguments that are refused leave the old list as it was and send no event.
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
    // An exception that leaves a thread's function ends the whole process, so the loop has to
    // catch this one and turn it into the call's answer. The other call must still give its own
    // answer.
    if (call.id == "bad") throw std::runtime_error("helper broke");
    ToolOutcome out;
    out.ok = true;
    out.output = "fine";
    return out;
  };
  f.client->steps.push_back(
      {{}, answer("", {tool_call("bad", "task", "{}"), tool_call("good", "task", "{}")}), false});
  // Used for the second request, once the queued step is gone. The return type is written out
  // because a lambda that only throws would otherwise return void.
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
  // Each Error event overwrites the flag, so the last one must be the "internal" one.
  for (const auto& e : f.sink->events) {
    if (auto* error = std::get_if<session::event::Error>(&e))
      error_event = error->code == "internal";
  }
  EXPECT_TRUE(error_event);
}

}  // namespace
}  // namespace tarnix::agent
