// Hook rules chosen by event and matcher, and a hook's time limit, with the
// commands run through the PowerShell command line by the stand-in
// powershell.exe first on PATH.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hooks/hook_runner.hpp"
#include "hooks/hooks_file.hpp"
#include "platform/environment.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::hooks {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class WindowsHookRunner : public ::testing::Test {
 protected:
  // The folder is made absolute because hooks run in the project folder, from where a relative
  // PATH entry would point elsewhere. An unset PATH counts as empty. The string behind c_str()
  // lives only until path_ is constructed.
  tarnix::testing::ScopedEnv path_{"PATH",
                                   (std::filesystem::absolute(TARNIX_STANDIN_DIR).string() + ";" +
                                    platform::environment_variable("PATH").value_or(""))
                                       .c_str()};
  tarnix::testing::TempDir tmp;
  CancelToken never;
};

TEST_F(WindowsHookRunner, RulesAreChosenByEventAndMatcher) {
  auto rules = read_hooks_file(R"({"hooks": {
    "PreToolUse": [{"matcher": "read_file|write_file", "command": "echo rw"},
                   {"matcher": "Bash", "command": "echo bash"},
                   {"matcher": "*", "command": "echo any"}],
    "PostToolUse": [{"command": "echo post"}],
    "Stop": [{"matcher": "Bash", "command": "echo stop-bash"},
             {"matcher": ".*", "command": "echo stop-any"},
             {"command": "echo stop-plain"}]}})");
  ASSERT_TRUE(rules) << rules.error().message;
  // Returns just the notes, which show both which rules ran and in what order.
  auto run = [&](const char* event, const char* tool) {
    return run_tool_hooks(*rules, event, tool, Json::object(), tmp.path(), never).notes;
  };
  // Case is ignored, so the first rule fits WRITE_FILE; read_file2 is longer than either
  // alternative and is left to the "*" rule.
  EXPECT_EQ(run("PreToolUse", "WRITE_FILE"), "rw\nany\n");
  EXPECT_EQ(run("PreToolUse", "read_file2"), "any\n");
  EXPECT_EQ(run("PostToolUse", "bash"), "post\n");
  // With no tool name to match, "Bash" is passed over and the other two Stop rules run.
  EXPECT_EQ(run_event_hooks(*rules, "Stop", Json{{"session_id", "s1"}}, tmp.path(), never).notes,
            "stop-any\nstop-plain\n");
  EXPECT_EQ(run_event_hooks(*rules, "UserPromptSubmit", Json::object(), tmp.path(), never).notes,
            "");
}

TEST_F(WindowsHookRunner, AHookPastItsTimeLimitFailsWithItsOutputSoFar) {
  // The first command prints before it sleeps, so there is output to report when the limit cuts it
  // off. The second must start and finish within the same 2 s, counted anew for it; a much shorter
  // limit could fail it too.
  const std::vector<HookRule> rules = {{"PreToolUse", nullptr, "echo started; sleep"},
                                       {"PreToolUse", nullptr, "echo after"}};
  auto out =
      run_tool_hooks(rules, "PreToolUse", "read_file", Json::object(), tmp.path(), never, 2s);
  EXPECT_EQ(out.notes, "A hook failed: started\nafter\n");
  EXPECT_FALSE(out.refusal);
}

}  // namespace
}  // namespace tarnix::hooks
