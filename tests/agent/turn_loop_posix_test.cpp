// Turns with hooks written for bash, and a turn whose tool calls cannot get
// a thread, made so by a limit on the process's address space.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/attachments.hpp"
#include "agent/turn_loop.hpp"
#include "loop_fixture.hpp"
#include "session/session_store.hpp"

namespace tarnix::agent {
namespace {

using api::ApiError;
using testing::answer;
using testing::LoopFixture;
using testing::tool_call;

// Runs a batch of three task calls with no room for another thread's stack;
// gives 0 when each was answered in order on the turn's own thread.
int run_a_batch_with_no_room_for_threads() {
  // The three calls sit in one reply, so the turn handles them as a batch; the second step ends
  // the turn. Each failure has its own code: 1 for a wrong thread or answer, 2 when the limit
  // could not be set, 3 when a thread still started.
  LoopFixture f;
  const std::thread::id turn_thread = std::this_thread::get_id();
  bool elsewhere = false;
  f.context.run_helper = [&](const TurnContext&, const session::ToolCall& call,
                             const nlohmann::json&, const CancelToken&) {
    // A plain bool is enough here, because under the limit the helper runs on the turn's thread,
    // one call after another. The |= keeps a mismatch once seen.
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
  // The first number in statm is the size of the whole address space, counted in pages, not bytes.
  std::ifstream("/proc/self/statm") >> pages;
  // Pages times page size gives bytes. With 10,000 pages of 4,096 bytes, that is 40,960,000, and
  // the 4 MiB on top make a limit of 45,154,304.
  const rlim_t room =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{4} << 20);
  // Soft and hard limit are the same, so an ordinary process cannot raise it again. This function
  // therefore belongs in a child process that ends afterwards.
  const rlimit limit{room, room};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  try {
    // A trial thread shows that the limit works before the turn relies on it. Without this, the
    // batch could run on threads as usual and the test would say nothing about the fallback. The
    // join matters too: destroying a joinable thread ends the process.
    std::thread([] {}).join();
    return 3;  // a thread still started: the limit did not bite
  } catch (const std::system_error&) {
  }
  f.run();
  // Five messages are the user's, the assistant's and three tool answers. The check comes first
  // because the loop below reads up to index 4.
  if (elsewhere || f.session.messages.size() < 5) return 1;
  for (int i = 0; i < 3; ++i) {
    // Tool answers start at index 2, after the user and assistant messages, so call t0 is at 2 and
    // t2 at 4.
    if (f.session.messages[2 + i].content != "done t" + std::to_string(i)) return 1;
  }
  return 0;
}

// Calls whose thread cannot be started run one after another on the turn's
// own thread, each still answered in order.
TEST(TurnLoop, CallsWhoseThreadCannotStartRunHereInOrder) {
  // In this style the child process starts the test binary afresh and runs up to this test,
  // instead of carrying on from a fork of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The limit is set in the child only, so the other tests keep their address space. _Exit passes
  // the result on at once, without running destructors or exit handlers under the tight limit.
  EXPECT_EXIT(std::_Exit(run_a_batch_with_no_room_for_threads()), ::testing::ExitedWithCode(0), "");
}

// One turn from end to end: a reply with three tool calls, then the final answer, with a Stop hook
// after it. The checks follow the same turn through messages, transcript, checkpoints, totals,
// requests, events and the saved session.
TEST(TurnLoop, RunsToolCallsAndEndsWithTheAnswer) {
  LoopFixture f;
  f.dir.write("a.txt", "alpha\n");
  tarnix::testing::TempDir sessions;
  f.context.sessions_dir = sessions.path();
  f.add_hook("Stop", "echo finished");
  // The streamed pieces and the finished reply are given separately: the pieces become Text
  // events, while the reply's content goes into the messages and the transcript.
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

  // The title is the first line of "Do it\nplease", the text the transcript shows below. The model
  // is sent "the prompt" instead, so the two texts must not be mixed up.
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

  // Seven items: the user's text, the assistant's text, three tools, the final answer and the
  // hook's notice. The messages number only six, since a notice is never one of them here.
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
  // Of the three calls only write_file touches a file, so the turn's single checkpoint holds one
  // change.
  ASSERT_EQ(f.session.checkpoints.size(), 1u);
  ASSERT_EQ(f.session.checkpoints[0].changes.size(), 1u);
  // Each reply made by answer() counts 10 tokens in, 5 out and a charge of 0.25; two replies give
  // 20, 10 and 0.5.
  EXPECT_EQ(f.session.totals.input_tokens, 20u);
  EXPECT_EQ(f.session.totals.output_tokens, 10u);
  EXPECT_DOUBLE_EQ(f.session.totals.charge_usd, 0.5);

  ASSERT_EQ(f.client->requests.size(), 2u);
  const auto& second = f.client->requests[1];
  EXPECT_EQ(second.model, "test-model");
  EXPECT_EQ(second.max_tokens, 8192u);
  EXPECT_EQ(second.messages[0].role, "system");
  // The system message is added for the request and is not kept in the session: it comes before
  // the user, assistant and three tool messages, which makes six.
  EXPECT_EQ(second.messages.size(), 6u);
  EXPECT_FALSE(second.tools.empty());

  std::vector<std::string> texts;
  bool saw_todos = false;
  for (const auto& e : f.sink->events) {
    if (auto* t = std::get_if<session::event::Text>(&e)) texts.push_back(t->text);
    saw_todos |= std::holds_alternative<session::event::Todos>(e);
  }
  // "Done." is missing because its step streams no pieces.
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

// Each case ends the turn in another way and must leave exactly one notice. The request count
// shows how far the turn got: 0 means it ended before the model was asked.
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
         // The error is marked retryable, yet one request is expected: the turn loop does not ask
         // again by itself.
         f.client->steps.push_back(
             {{},
              std::unexpected(ApiError{std::nullopt, "rate_limited", "Slow down.", 429, true}),
              false});
       },
       {"rate_limited"},
       1},
      {"max_steps",
       [](LoopFixture& f) {
         // Every reply calls a tool, so the turn never reaches a final answer and only the step
         // limit ends it, after kMaxSteps requests.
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
    // Attachments are an argument of run(), which setup cannot reach, so this case is handled
    // here. The file is one byte over the limit. The string_view makes == compare the text, not
    // the pointers.
    if (std::string_view(c.label) == "attachment") {
      attachments.push_back(
          {session::AttachmentKind::Text, "big.txt", std::string(kTextAttachmentLimit + 1, 'x')});
    }
    f.run("hi", attachments);
    EXPECT_EQ(f.notices(), c.notices);
    EXPECT_EQ(f.client->requests.size(), c.requests);
    // Even a refused prompt stays in the transcript as its first item, ahead of the notice.
    EXPECT_TRUE(std::holds_alternative<session::item::User>(f.session.transcript.at(0)));
  }
}

TEST(TurnLoop, PromptHookOutputJoinsTheUserMessage) {
  LoopFixture f;
  f.add_hook("UserPromptSubmit", "echo extra");
  f.client->steps.push_back({{}, answer("ok"), false});
  f.run();
  // The hook's output follows the prompt after a blank line and a heading, and keeps the newline
  // that echo writes.
  EXPECT_EQ(f.session.messages[0].content, "the prompt\n\nAdded by the person's hook:\nextra\n");
}

TEST(TurnLoop, ABlockedPromptAddsNoMessageAndSavesNothing) {
  LoopFixture f;
  tarnix::testing::TempDir sessions;
  f.context.sessions_dir = sessions.path();
  // Exit status 2 is what blocks the prompt. Here the reason goes to stderr; the hook_blocked case
  // above writes it to stdout and is blocked just the same.
  f.add_hook("UserPromptSubmit", "echo not now >&2; exit 2");
  f.run();
  EXPECT_TRUE(f.session.messages.empty());
  EXPECT_TRUE(f.client->requests.empty());
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"hook_blocked"}));
  EXPECT_TRUE(std::filesystem::is_empty(sessions.path()));
}

// Stop hooks also run when a turn ends badly, unlike a stop by the person, after which they do not
// run.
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
    // The order matters: first the reason the turn ended, then what the hook printed.
    EXPECT_EQ(f.notices(), (std::vector<std::string>{c.notice, "hook_output"}));
    EXPECT_EQ(std::get<session::item::Notice>(f.session.transcript.back()).text, "stop ran\n");
  }
}

}  // namespace
}  // namespace tarnix::agent
