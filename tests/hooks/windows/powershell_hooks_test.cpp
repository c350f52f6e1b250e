// Hooks run through the PowerShell command line, never sandboxed, with
// their input on standard input; a stand-in powershell.exe first on PATH
// checks that line and runs the hook's command.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "hooks/hook_runner.hpp"
#include "platform/environment.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::CancelToken;
using tarnix::hooks::HookRule;

TEST(PowerShellHooks, InputOutputAndTheRefusalCode) {
  tarnix::testing::TempDir project;
  tarnix::testing::ScopedEnv path("PATH",
                                  (fs::absolute(TARNIX_STANDIN_DIR).string() + ";" +
                                   tarnix::platform::environment_variable("PATH").value_or(""))
                                      .c_str());
  CancelToken never;
  // One rule for each outcome: cat returns its input as a note, exit 7 makes a failure note, and
  // exit 2 refuses. The last rule must not run, or "never" would show up in the notes.
  const std::vector<HookRule> rules = {{"PreToolUse", nullptr, "cat"},
                                       {"PreToolUse", nullptr, "echo noted; exit 7"},
                                       {"PreToolUse", nullptr, "echo not this; exit 2"},
                                       {"PreToolUse", nullptr, "echo never"}};
  auto out = tarnix::hooks::run_tool_hooks(rules, "PreToolUse", "read_file",
                                           nlohmann::json{{"tool_input", {{"path", "a.txt"}}}},
                                           project.path(), never);
  // The expected input comes from hook_input_text, so this checks that the text arrives unchanged,
  // not how it is laid out.
  EXPECT_EQ(out.notes,
            tarnix::hooks::hook_input_text(nlohmann::json{{"tool_input", {{"path", "a.txt"}}}},
                                           "PreToolUse", "read_file", project.path()) +
                "\nA hook failed: noted\n");
  EXPECT_EQ(out.refusal, "not this");
}
