/*
 * Runs real shell commands as hooks in a temporary project folder and checks the notes, the
 * refusal and the files they leave behind. Rules come from pre_rules, which sets no matcher, or
 * from read_rules, which goes through the hooks file reader; both end up in run_tool_hooks or
 * run_event_hooks together with a cancel token. The commands write to relative paths and the tests
 * look under tmp, because hooks run with the project folder as their working directory.
 */
#include "hooks/hook_runner.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using tarnix::CancelToken;
using tarnix::hooks::HookOutcome;
using tarnix::hooks::HookRule;
using tarnix::hooks::read_hooks_file;
using tarnix::hooks::run_event_hooks;
using tarnix::hooks::run_tool_hooks;
using Json = nlohmann::json;

namespace {

const std::string kMarker = "[earlier output removed]\n";

// The null matcher lets a rule apply to every tool, so the tool name given to the runner does not
// matter for these rules.
std::vector<HookRule> pre_rules(std::initializer_list<const char*> commands) {
  std::vector<HookRule> rules;
  for (const char* c : commands) rules.push_back(HookRule{"PreToolUse", nullptr, c});
  return rules;
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a read error is recorded as a
// failure and an empty list goes back to the caller.
std::vector<HookRule> read_rules(const std::string& text) {
  auto rules = read_hooks_file(text);
  EXPECT_TRUE(rules) << rules.error().message;
  return rules.value_or(std::vector<HookRule>{});
}

class HookRunner : public ::testing::Test {
 protected:
  HookOutcome pre(const std::vector<HookRule>& rules, std::chrono::nanoseconds limit = 60s) {
    return run_tool_hooks(rules, "PreToolUse", "read_file", Json::object(), tmp.path(), never,
                          limit);
  }

  tarnix::testing::TempDir tmp;
  // Stays uncancelled in all tests; a test that stops a hook makes a token of its own.
  CancelToken never;
};

}  // namespace

TEST_F(HookRunner, InputArrivesOnStandardInputAsSortedCompactJson) {
  // The keys are out of order and cwd is already taken: the hook must still see sorted keys, and
  // the project folder in place of "replaced".
  Json input = {{"tool_input", {{"path", "b.txt"}, {"limit", 5}, {"a", {{"z", 1}, {"y", 2.5}}}}},
                {"cwd", "replaced"}};
  auto out = run_tool_hooks(pre_rules({"cat > input.json; pwd -P"}), "PreToolUse", "read_file",
                            input, tmp.path(), never);
  const std::string cwd = tmp.path().string();
  // pwd -P prints the folder with links resolved, so the expected note is canonical, while cwd in
  // the JSON keeps the path as it was passed.
  EXPECT_EQ(out.notes, std::filesystem::canonical(tmp.path()).string() + "\n");
  EXPECT_EQ(tmp.read("input.json"),
            R"({"cwd":")" + cwd +
                R"(","hook_event_name":"PreToolUse","tool_input":{"a":{"y":2.5,"z":1},"limit":5,)"
                R"("path":"b.txt"},"tool_name":"read_file"})");

  // Event hooks carry no tool name.
  std::vector<HookRule> submit{{"UserPromptSubmit", nullptr, "cat > prompt.json"}};
  run_event_hooks(submit, "UserPromptSubmit", Json{{"prompt", "hi \"you\""}}, tmp.path(), never);
  EXPECT_EQ(
      tmp.read("prompt.json"),
      R"({"cwd":")" + cwd + R"(","hook_event_name":"UserPromptSubmit","prompt":"hi \"you\""})");
}

TEST_F(HookRunner, ExitCodesAndOutputCuts) {
  const std::string x10k(10'000, 'x');
  std::string euro_tail;  // 1,333 three-byte characters: 3,999 bytes
  for (int i = 0; i < 1333; ++i) euro_tail += "\u20ac";
  struct Case {
    const char* command;
    HookOutcome want;
  };
  // Normal and refusing output keeps its last 4,000 bytes: of 10,000 x, substr(6000) is left
  // behind the marker. The cut does not split a character: 3,400 euro signs are 10,200 bytes, byte
  // 6,200 lies inside one, so the tail starts at 6,201 and holds 1,333 signs. A failing hook keeps
  // 500 bytes, so 500 fit without a marker and 501 do not. Death by a signal counts as a failure,
  // and a refusal with blank output gets a default text.
  const Case cases[] = {
      {"echo '  hi  '", {"hi\n", {}}},
      {"printf ' \\n\\t'", {"", {}}},
      {"echo ' err ' >&2", {"err\n", {}}},
      {"echo no; exit 2", {"", "no"}},
      {"echo '   '; exit 2", {"", "A hook refused this."}},
      {"exit 1", {"A hook failed: \n", {}}},
      {"echo ' bad ' >&2; exit 3", {"A hook failed: bad\n", {}}},
      {"kill -9 $$", {"A hook failed: \n", {}}},
      {"head -c 10000 /dev/zero | tr '\\0' x", {kMarker + x10k.substr(6000) + "\n", {}}},
      {"head -c 10000 /dev/zero | tr '\\0' x; exit 2", {"", kMarker + x10k.substr(6000)}},
      {"for i in $(seq 3400); do printf '\u20ac'; done", {kMarker + euro_tail + "\n", {}}},
      {"head -c 500 /dev/zero | tr '\\0' x; exit 1",
       {"A hook failed: " + x10k.substr(9500) + "\n", {}}},
      {"head -c 501 /dev/zero | tr '\\0' x; exit 1",
       {"A hook failed: " + kMarker + x10k.substr(9500) + "\n", {}}},
  };
  for (const auto& c : cases) {
    auto got = pre(pre_rules({c.command}));
    EXPECT_EQ(got.notes, c.want.notes) << c.command;
    EXPECT_EQ(got.refusal, c.want.refusal) << c.command;
  }
}

TEST_F(HookRunner, NotesJoinInOrderAndARefusalStopsTheRest) {
  // Exit code 7 leaves a note and the run goes on; exit code 2 ends it, yet the notes gathered
  // before it are kept.
  auto out = pre(pre_rules({"echo one", "exit 7", "echo two", "echo no; exit 2", "touch third"}));
  EXPECT_EQ(out.notes, "one\nA hook failed: \ntwo\n");
  EXPECT_EQ(out.refusal, "no");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "third"));
}

TEST_F(HookRunner, RulesAreChosenByEventAndMatcher) {
  auto rules = read_rules(R"({"hooks": {
    "PreToolUse": [{"matcher": "read_file|write_file", "command": "echo rw"},
                   {"matcher": "Bash", "command": "echo bash"},
                   {"matcher": "*", "command": "echo any"}],
    "PostToolUse": [{"command": "echo post"}],
    "Stop": [{"matcher": "Bash", "command": "echo stop-bash"},
             {"matcher": ".*", "command": "echo stop-any"},
             {"command": "echo stop-plain"}]}})");
  auto run = [&](const char* event, const char* tool) {
    return run_tool_hooks(rules, event, tool, Json::object(), tmp.path(), never).notes;
  };
  EXPECT_EQ(run("PreToolUse", "WRITE_FILE"), "rw\nany\n");
  EXPECT_EQ(run("PreToolUse", "read_file2"), "any\n");
  EXPECT_EQ(run("PostToolUse", "bash"), "post\n");
  // Event hooks match against an empty tool name: "Bash" does not fit it, while ".*" and a missing
  // matcher do.
  EXPECT_EQ(run_event_hooks(rules, "Stop", Json{{"session_id", "s1"}}, tmp.path(), never).notes,
            "stop-any\nstop-plain\n");
  EXPECT_EQ(run_event_hooks(rules, "UserPromptSubmit", Json::object(), tmp.path(), never).notes,
            "");
}

TEST_F(HookRunner, AHookThatCannotStartAddsALineAndTheNextStillRuns) {
  // The working directory does not exist, so starting fails whatever the command is. Each of the
  // two hooks adds its own line, and neither counts as a refusal.
  auto out = run_tool_hooks(pre_rules({"true", "true"}), "PreToolUse", "x", Json::object(),
                            tmp.path() / "missing", never);
  const std::string line =
      "A hook could not run: Could not start the command: No such file or directory (os error "
      "2)\n";
  EXPECT_EQ(out.notes, line + line);
  EXPECT_FALSE(out.refusal);
}

TEST_F(HookRunner, AHookPastItsTimeLimitFailsWithItsOutputSoFar) {
  // The limit holds for each hook by itself: the first uses up its 300 ms, and the second still
  // has time to print.
  auto out = pre(pre_rules({"echo started; sleep 30", "echo after"}), 300ms);
  EXPECT_EQ(out.notes, "A hook failed: started\nafter\n");
  EXPECT_FALSE(out.refusal);
}

TEST_F(HookRunner, TheStopEndsTheRunningHookAndStartsNoOther) {
  CancelToken cancel;
  // Waits for the file the hook creates, so the cancel arrives while the hook is running and after
  // "partial" was printed. After about 10 s (1,000 waits of 10 ms) it cancels anyway. The thread
  // is declared after cancel and joins on destruction, so it cannot outlive the token it uses.
  std::jthread stopper([&] {
    CancelToken wait;
    for (int i = 0; i < 1000 && !std::filesystem::exists(tmp.path() / "started"); ++i) {
      wait.wait_for(10ms);
    }
    cancel.cancel();
  });
  auto out = run_tool_hooks(pre_rules({"echo partial; touch started; sleep 30", "touch second"}),
                            "PreToolUse", "x", Json::object(), tmp.path(), cancel);
  EXPECT_EQ(out.notes, "A hook failed: partial\n");
  EXPECT_FALSE(out.refusal);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "second"));

  // Already stopped: nothing starts.
  auto none = run_tool_hooks(pre_rules({"touch never"}), "PreToolUse", "x", Json::object(),
                             tmp.path(), cancel);
  EXPECT_EQ(none.notes, "");
  EXPECT_FALSE(none.refusal);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "never"));
}
