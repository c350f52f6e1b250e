/*
 * Runs single tool calls through execute_tool_call and checks both the returned outcome and the
 * traces left behind. An AgentFixture supplies the project folder, the permission mode and a sink
 * that records events and questions and hands out scripted answers. Files, hooks and answers have
 * to be in place before the call, since the call itself consumes them. Together the cases pin the
 * stages of a call: arguments are parsed, title and preview are built, permission and the
 * PreToolUse hook may refuse, and a call that gets through sends ToolStart, with PostToolUse notes
 * ending up after the tool's own output.
 */
#include "agent/executor.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "mcp/tool_call.hpp"

namespace tarnix::agent {
namespace {

using perms::Decision;
using perms::Mode;
namespace decision = perms::decision;
using testing::AgentFixture;
using testing::tool_call;

// In a raw string the \n stays a backslash and an n, so it is the JSON parser that turns it into a
// newline. The written file is therefore expected to hold "hello" plus one line break.
constexpr const char* kWriteNote = R"({"path": "note.txt", "content": "hello\n"})";

// Adds up booleans, so an event of another type counts as 0. ToolStart stands for "the call got
// past approval", which lets a test tell a refused call from one that started and failed.
int tool_starts(const AgentFixture& f) {
  int n = 0;
  for (const auto& e : f.sink->events) n += std::holds_alternative<session::event::ToolStart>(e);
  return n;
}

// One row of the table below. The answer field works twice: it is scripted into the sink, and its
// presence sets how many questions the test expects.
struct WriteCase {
  const char* label;
  Mode mode;
  std::optional<Decision> answer;  // none: no question expected
  bool ok;
  std::string output;  // empty: not checked
};

class WriteByMode : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteByMode, DecidesAsksAndRuns) {
  const WriteCase& c = GetParam();
  AgentFixture f(c.mode);
  // The answer must be queued before the call, because the question is put and settled inside
  // execute_tool_call.
  if (c.answer) f.sink->answers.push_back(*c.answer);

  ToolOutcome out = execute_tool_call(f.context, tool_call("c1", "write_file", kWriteNote), {});

  EXPECT_EQ(out.ok, c.ok) << out.output;
  if (!c.output.empty()) {
    EXPECT_EQ(out.output, c.output);
  }
  // A row without an answer also proves that no question was put, so Plan mode has to refuse
  // without asking.
  EXPECT_EQ(f.sink->questions.size(), c.answer ? 1u : 0u);
  if (c.answer) {
    const auto& q = f.sink->questions[0];
    EXPECT_EQ(q.id, "c1");
    EXPECT_EQ(q.name, "write_file");
    EXPECT_EQ(q.kind, session::ApprovalKind::Edit);
    // The person must be shown the same title and preview that the outcome carries, or they would
    // approve something other than what is recorded.
    EXPECT_EQ(q.title, out.title);
    EXPECT_EQ(q.preview, out.preview);
  }
  // Title and preview are required for refused rows too, so they have to be built before the
  // decision is made.
  EXPECT_FALSE(out.title.empty());
  EXPECT_TRUE(std::holds_alternative<session::preview::Diff>(out.preview));
  EXPECT_EQ(tool_starts(f), c.ok ? 1 : 0);
  EXPECT_EQ(std::filesystem::exists(f.dir.path() / "note.txt"), c.ok);
  if (c.ok) {
    // Stops the test here if the list is empty, since the next lines index into it.
    ASSERT_EQ(out.changes.size(), 1u);
    EXPECT_EQ(out.changes[0].after, "hello\n");
    // No earlier content means the write created the file; an empty string would instead say that
    // an empty file had been there.
    EXPECT_FALSE(out.changes[0].before.has_value());
  } else {
    EXPECT_TRUE(out.changes.empty());
  }
}

// The two denials show how feedback is trimmed: "  use b.txt \n" is quoted as "use b.txt", while "
// " trims to nothing and gets the general refusal text. The lambda turns each label into part of
// the test name, so labels must be unique and made of characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Executor, WriteByMode,
    ::testing::Values(WriteCase{"AutoRuns", Mode::Auto, std::nullopt, true, ""},
                      WriteCase{"AcceptEditsRuns", Mode::AcceptEdits, std::nullopt, true, ""},
                      WriteCase{"AskAllow", Mode::Ask, Decision{decision::Allow{}}, true, ""},
                      WriteCase{"AskDenyFeedback", Mode::Ask,
                                Decision{decision::Deny{"  use b.txt \n"}}, false,
                                "The person refused this action and said: use b.txt"},
                      WriteCase{"AskDenyBlank", Mode::Ask, Decision{decision::Deny{"   "}}, false,
                                "The person refused this action. Do not try it again in another "
                                "way; ask what they would like instead."},
                      WriteCase{"PlanRefuses", Mode::Plan, std::nullopt, false,
                                "Plan mode is on: nothing may be changed or run. Describe the plan "
                                "and ask the person to switch modes."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Executor, ReadRunsWithoutAQuestion) {
  AgentFixture f(Mode::Ask);
  f.dir.write("a.txt", "alpha\n");
  ToolOutcome out =
      execute_tool_call(f.context, tool_call("r", "read_file", R"({"path":"a.txt"})"), {});
  EXPECT_TRUE(out.ok) << out.output;
  EXPECT_NE(out.output.find("alpha"), std::string::npos);
  EXPECT_TRUE(f.sink->questions.empty());
  // The size check must come first: it proves that ToolStart was the sole event and makes the
  // index below valid.
  ASSERT_EQ(f.sink->events.size(), 1u);
  EXPECT_EQ(std::get<session::event::ToolStart>(f.sink->events[0]),
            (session::event::ToolStart{"r", "read_file", out.title}));
}

// Covers calls that fail before approval. They leave no preview, no event and no hook run, even in
// Auto mode, where a write would go ahead.
TEST(Executor, EarlyFailuresSendNothingAndRunNoHook) {
  struct Case {
    std::string name, arguments, output, title;
  };
  // An empty output means the exact text is not compared, though it must still not be empty. The
  // title shows how far the call got: the path outside the project parsed well enough to be named,
  // while broken JSON and an unknown tool leave it blank.
  std::vector<Case> cases = {
      {"read_file", "{\"path\": ",
       "The arguments were not complete JSON. Send the call again, in smaller pieces if it was "
       "long.",
       ""},
      {"read_file", R"({"path": "../outside.txt"})", "", "../outside.txt"},
      {"no_such_tool", "{}", "", ""},
  };
  for (const Case& c : cases) {
    // A new fixture per case keeps events and the hook-ran file of one case from affecting the
    // next.
    AgentFixture f(Mode::Auto);
    f.add_hook("PreToolUse", "touch hook-ran");
    ToolOutcome out = execute_tool_call(f.context, tool_call("x", c.name, c.arguments), {});
    SCOPED_TRACE(c.arguments);
    EXPECT_FALSE(out.ok);
    if (!c.output.empty()) {
      EXPECT_EQ(out.output, c.output);
    }
    EXPECT_FALSE(out.output.empty());
    EXPECT_EQ(out.title, c.title);
    EXPECT_TRUE(std::holds_alternative<session::preview::None>(out.preview));
    EXPECT_TRUE(f.sink->events.empty());
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "hook-ran"));
  }
}

// Whitespace alone counts as {}, unlike the cut-off JSON above, which is an error. With no path
// given, list_dir lists the project folder.
TEST(Executor, BlankArgumentsAreAnEmptyObject) {
  AgentFixture f(Mode::Ask);
  f.dir.write("a.txt", "x");
  ToolOutcome out = execute_tool_call(f.context, tool_call("l", "list_dir", "  \n "), {});
  EXPECT_TRUE(out.ok) << out.output;
  EXPECT_NE(out.output.find("a.txt"), std::string::npos);
}

TEST(Executor, PreToolUseHookRefusalKeepsTheApprovalData) {
  AgentFixture f(Mode::Auto);
  // Exit code 2 is the refusal, and what the hook printed becomes the reason, without the line
  // break that echo adds.
  f.add_hook("PreToolUse", "echo not this file; exit 2");
  ToolOutcome out = execute_tool_call(f.context, tool_call("h", "write_file", kWriteNote), {});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.output, "A hook of the person refused this: not this file");
  EXPECT_FALSE(out.title.empty());
  EXPECT_TRUE(std::holds_alternative<session::preview::Diff>(out.preview));
  EXPECT_TRUE(f.sink->events.empty());
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "note.txt"));
}

TEST(Executor, PostToolUseHookNotesAreAppended) {
  AgentFixture f(Mode::Auto);
  f.dir.write("a.txt", "x");
  f.add_hook("PostToolUse", "echo '  done  '");
  ToolOutcome plain = execute_tool_call(f.context, tool_call("p", "list_dir", "{}"), {});
  f.add_hook("PostToolUse", "echo vetoed; exit 2");
  AgentFixture g(Mode::Auto);
  g.dir.write("a.txt", "x");
  g.add_hook("PostToolUse", "echo vetoed; exit 2");
  ToolOutcome vetoed = execute_tool_call(g.context, tool_call("p", "list_dir", "{}"), {});

  // The hook printed "  done  " and a line break; the note holds the trimmed "done".
  const std::string note = "\n\n[The person's hook says: done]";
  // Without this check a shorter output would make the unsigned subtraction below wrap around, and
  // substr would throw.
  ASSERT_GE(plain.output.size(), note.size());
  EXPECT_EQ(plain.output.substr(plain.output.size() - note.size()), note);
  EXPECT_TRUE(plain.ok);
  // The tool has already run by now, so exit code 2 cannot refuse it: the call stays ok and the
  // text is added as a note like any other.
  EXPECT_TRUE(vetoed.ok);
  EXPECT_TRUE(vetoed.output.ends_with("\n\n[The person's hook says: vetoed]"));
}

TEST(Executor, AlwaysRemembersTheCommandPrefix) {
  AgentFixture f(Mode::Ask);
  f.sink->answers.push_back(decision::Always{});
  execute_tool_call(f.context,
                    tool_call("g1", "run_command", R"({"command": "git status --short"})"), {});
  ASSERT_EQ(f.sink->questions.size(), 1u);
  EXPECT_TRUE(f.sink->questions[0].rememberable);
  // The command differs from the first but shares "git status", so the remembered answer covers
  // it. A second question would raise the count to 2.
  execute_tool_call(f.context, tool_call("g2", "run_command", R"({"command": "git status -s"})"),
                    {});
  EXPECT_EQ(f.sink->questions.size(), 1u);
  EXPECT_EQ(tool_starts(f), 2);
}

// A risky command is asked about even in Auto mode, and Always then counts for that one call. The
// same command asks again, which is why two answers are scripted.
TEST(Executor, AlwaysOnARiskyCallRemembersNothing) {
  AgentFixture f(Mode::Auto);
  f.sink->answers.push_back(decision::Always{});
  f.sink->answers.push_back(decision::Deny{});
  const char* risky = R"({"command": "cat /etc/hostname"})";
  execute_tool_call(f.context, tool_call("k1", "run_command", risky), {});
  ToolOutcome second = execute_tool_call(f.context, tool_call("k2", "run_command", risky), {});
  ASSERT_EQ(f.sink->questions.size(), 2u);
  EXPECT_FALSE(f.sink->questions[0].rememberable);
  EXPECT_TRUE(f.sink->questions[0].risk.has_value());
  EXPECT_EQ(second.output,
            "The person refused this action. Do not try it again in another way; ask what they "
            "would like instead.");
  EXPECT_TRUE((*f.context.permissions->lock())->remembered.empty());
}

TEST(Executor, StopWhileAskingEndsTheWait) {
  AgentFixture f(Mode::Ask);  // no scripted answer: the question stays open
  CancelToken cancel;
  // The token is set before the call, yet the question is still recorded once; it is the wait for
  // an answer that ends.
  cancel.cancel();
  ToolOutcome out = execute_tool_call(f.context, tool_call("s", "write_file", kWriteNote), cancel);
  EXPECT_EQ(out.output, "Stopped by the person.");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(f.sink->questions.size(), 1u);
  EXPECT_EQ(tool_starts(f), 0);
}

TEST(Executor, PoisonedPermissionsRefuse) {
  AgentFixture f(Mode::Auto);
  try {
    auto held = f.context.permissions->lock();
    // Leaving the block by an exception while the guard is held poisons the lock, so the next
    // attempt to take it fails. The same write in Auto mode would otherwise run without a
    // question.
    throw 1;
  } catch (int) {
  }
  ToolOutcome out = execute_tool_call(f.context, tool_call("p", "write_file", kWriteNote), {});
  EXPECT_EQ(out.output, "Permissions are unavailable.");
  EXPECT_FALSE(out.title.empty());
}

TEST(Executor, McpCallsAskUnderTheToolName) {
  AgentFixture f(Mode::Ask);
  auto set = std::make_shared<mcp::McpConnectionSet>();
  set->tools.push_back(mcp::McpTool{"srv", "echo", "", nullptr});
  f.context.mcp_tools = set;
  f.sink->answers.push_back(decision::Always{});
  // 9000 letters make the indented JSON long enough to be cut, so the preview must come out at
  // exactly kMcpPreviewChars.
  const std::string args = R"({"text": ")" + std::string(9000, 'y') + R"("})";

  ToolOutcome first = execute_tool_call(f.context, tool_call("m1", "mcp__srv__echo", args), {});
  ToolOutcome second = execute_tool_call(f.context, tool_call("m2", "mcp__srv__echo", "{}"), {});

  ASSERT_EQ(f.sink->questions.size(), 1u);
  const auto& q = f.sink->questions[0];
  EXPECT_EQ(q.title, "srv: echo");
  EXPECT_EQ(q.kind, session::ApprovalKind::Mcp);
  EXPECT_TRUE(q.rememberable);
  const auto& preview = std::get<session::preview::Json>(q.preview);
  EXPECT_EQ(preview.text.size(), kMcpPreviewChars);
  EXPECT_TRUE(preview.text.starts_with("{\n  \"text\": \"yyy"));
  // The remembered key holds the tool name and not the arguments, so the second call passes with
  // {} and asks nothing.
  EXPECT_TRUE((*f.context.permissions->lock())->remembered.contains("mcp:mcp__srv__echo"));
  // No live connection: the server's failure is the tool's output.
  EXPECT_EQ(first.output, "The MCP server is not running.");
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(second.title, "srv: echo");
  // Both calls were approved and started, although the first is seen to fail for want of a server.
  EXPECT_EQ(tool_starts(f), 2);
}

// The fixture sets no run_helper here, and without one the task tool is treated like a name that
// does not exist.
TEST(Executor, TaskWithoutAHelperRunnerIsUnknown) {
  AgentFixture f(Mode::Auto);
  ToolOutcome out = execute_tool_call(f.context, tool_call("t", "task", "{}"), {});
  EXPECT_EQ(out.output, "Unknown tool.");
  EXPECT_TRUE(f.sink->questions.empty());
  EXPECT_TRUE(f.sink->events.empty());
}

}  // namespace
}  // namespace tarnix::agent
