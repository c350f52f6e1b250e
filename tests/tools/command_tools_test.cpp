/*
 * Runs shell commands through run_builtin_tool and checks the answers: output, status line and
 * success. Foreground commands block until they end, run out of time or are stopped by the token
 * that the fixture passes to run. Background commands are kept in context.background under ids
 * such as bg1, and later actions reach them by id and project. Sandboxed cases use a small script
 * as launcher, so they check how a command is passed on and how the answer is worded, not
 * confinement.
 */
#include "tools/command_tools.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "procs/background.hpp"
#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kNoSuchCommand = "There is no background command 'bg9' in this project.";

class CommandTools : public ::testing::Test {
 protected:
  CommandTools()
      : project(session::open_project_folder(dir.path().string()).value()),
        context(new_tool_context(project, UseSandbox::No)) {}
  // Background sleeps could otherwise outlive the test. This body runs before the members are
  // destroyed, so the commands are stopped while their folder still exists.
  ~CommandTools() override { procs::stop_all_background_commands(*context.background); }

  ToolRunResult run(const ToolAction& action) { return run_builtin_tool(action, context, cancel); }

  ToolRunResult command(std::string line, std::uint64_t seconds = 120, bool background = false,
                        bool unsandboxed = false) {
    return run(action::RunCommand{std::move(line), seconds, background, unsandboxed});
  }

  // A stand-in sandbox launcher: says that it ran, then runs the shell it was
  // given without confining it.
  void use_stand_in_sandbox() {
    // The script drops the two arguments in front of the shell command. exec then replaces the
    // script with that shell, so exit codes and kill -9 $$ reach the tool as they do without a
    // launcher.
    const fs::path launcher =
        dir.write("launcher", "#!/bin/sh\necho sandboxed\nshift 2\nexec \"$@\"\n");
    fs::permissions(launcher, fs::perms::owner_all);
    exec::SandboxSettings sandbox;
    sandbox.program = launcher;
    sandbox.sid = "S-1-5-21-1-2-3-4";
    sandbox.temp_dir = dir.path();
    context.sandbox = sandbox;
  }

  // Waits (bounded) until the background command's end is recorded.
  void await_end(const std::string& id) {
    auto cmd = procs::find_background_command(*context.background, project, id);
    ASSERT_TRUE(cmd) << cmd.error().message;
    ASSERT_TRUE((*cmd)->ended.wait_for(20s)) << id << " did not end";
  }

  testing::TempDir dir;
  fs::path project;
  ToolContext context;
  CancelToken cancel;
};

TEST_F(CommandTools, ForegroundCommandsEndWithOneStatusLine) {
  struct Case {
    std::string line;
    std::string output;
    bool ok;
  };
  // One \n goes between output and status line whatever the output ends with: printf ok gives one
  // line break, echo out gives two, and true gives a leading one. A command killed by a signal has
  // no exit code and counts as failed.
  const std::vector<Case> cases = {
      {"printf ok", "ok\n[exit code 0]", true},
      {"echo out; exit 3", "out\n\n[exit code 3]", false},
      {"true", "\n[exit code 0]", true},
      {"printf gone; kill -9 $$", "gone\n[exit code unknown]", false},
      // Without a sandbox there is no note.
      {"echo 'Access is denied'; exit 1", "Access is denied\n\n[exit code 1]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command(c.line), (ToolRunResult{c.output, c.ok, {}})) << c.line;
  }
}

TEST_F(CommandTools, TheTimeLimitEndsTheCommand) {
  EXPECT_EQ(command("printf started; sleep 60", 1),
            (ToolRunResult{"started\n[stopped: still running after 1 seconds]", false, {}}));
}

TEST_F(CommandTools, TheTokenStopsAForegroundCommand) {
  std::jthread stopper([&] {
    CancelToken never;
    // Cancels once the command has made its file, or after 2,000 waits of 10 ms, 20 seconds, if it
    // does not. The token here is not cancelled by anyone, so wait_for serves as a sleep.
    for (int i = 0; i < 2000 && !fs::exists(project / "started"); ++i) never.wait_for(10ms);
    cancel.cancel();
  });
  EXPECT_EQ(command("touch started; sleep 60"),
            (ToolRunResult{"\n[stopped by the person]", false, {}}));
}

TEST_F(CommandTools, FailedSandboxedCommandsThatMentionDeniedAccessGetTheNote) {
  use_stand_in_sandbox();
  const std::string note(
      "\n[The sandbox only allows writing inside the project. If the command must write elsewhere, "
      "call it again with unsandboxed: true.]");
  struct Case {
    std::string line;
    bool unsandboxed;
    std::string output;
  };
  // The note needs three things: the sandbox, an end other than exit code 0, and one of the known
  // texts in its exact case. An unknown exit code counts as failed, while ACCESS DENIED in
  // capitals matches nothing.
  const std::vector<Case> cases = {
      {"echo 'Access is denied'; exit 1", false,
       "sandboxed\nAccess is denied\n\n[exit code 1]" + note},
      {"echo 'Accès refusé'; exit 1", false, "sandboxed\nAccès refusé\n\n[exit code 1]" + note},
      {"echo EACCES; kill -9 $$", false, "sandboxed\nEACCES\n\n[exit code unknown]" + note},
      // The texts of a write this system's sandbox blocks.
      {"echo 'touch: cannot touch .git/config: Read-only file system'; exit 1", false,
       "sandboxed\ntouch: cannot touch .git/config: Read-only file system\n\n[exit code 1]" + note},
      {"echo 'touch: cannot touch /etc/x: Permission denied'; exit 1", false,
       "sandboxed\ntouch: cannot touch /etc/x: Permission denied\n\n[exit code 1]" + note},
      {"echo 'ACCESS DENIED'; exit 1", false, "sandboxed\nACCESS DENIED\n\n[exit code 1]"},
      {"echo 'Access is denied'", false, "sandboxed\nAccess is denied\n\n[exit code 0]"},
      // Unsandboxed runs without the launcher and gets no note.
      {"echo 'Access is denied'; exit 1", true, "Access is denied\n\n[exit code 1]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command(c.line, 120, false, c.unsandboxed).output, c.output) << c.line;
  }
}

TEST_F(CommandTools, ABackgroundCommandIsReadWrittenToAndKilled) {
  // The second read keeps the command alive after it has answered the first input.
  auto started = command(R"(echo first; read line; echo "got $line"; read line)", 120, true);
  EXPECT_EQ(started,
            (ToolRunResult{
                "Running in the background as bg1.\nfirst\n\n[bg1: still running]", true, {}}));

  // The line first was already returned at the start, and output is handed out once, so nothing is
  // new.
  EXPECT_EQ(run(action::ProcessOutput{"bg1", 0}),
            (ToolRunResult{"(no new output)\n[bg1: still running]", true, {}}));
  // hello has no line break, yet read returns and the command goes on, so the tool ends the line
  // itself.
  EXPECT_EQ(run(action::ProcessInput{"bg1", "hello"}),
            (ToolRunResult{"got hello\n\n[bg1: still running]", true, {}}));

  EXPECT_EQ(run(action::ProcessKill{"bg1"}), (ToolRunResult{"Stopped bg1.", true, {}}));
  // Waits for the recorded end, so that the status below cannot still say running.
  await_end("bg1");
  EXPECT_EQ(run(action::ProcessOutput{"bg1", 5}),
            (ToolRunResult{"(no new output)\n[bg1: ended, exit code unknown]", true, {}}));
  // Killing an ended command still answers that it was stopped.
  EXPECT_EQ(run(action::ProcessKill{"bg1"}), (ToolRunResult{"Stopped bg1.", true, {}}));
  EXPECT_EQ(run(action::ProcessInput{"bg1", "late"}),
            (ToolRunResult{"Could not send the input: Broken pipe (os error 32)", false, {}}));
}

TEST_F(CommandTools, ABackgroundCommandRunsInTheSandboxWithoutTheNote) {
  use_stand_in_sandbox();
  auto started = command("echo 'Access is denied'; exit 1", 120, true);
  EXPECT_TRUE(started.ok);
  EXPECT_TRUE(started.output.starts_with("Running in the background as bg1.\nsandboxed\n"))
      << started.output;
  // The command has failed by then, which in the foreground would add the note.
  await_end("bg1");
  EXPECT_EQ(run(action::ProcessOutput{"bg1", 0}).output.find("[The sandbox"), std::string::npos);
}

TEST_F(CommandTools, UnknownIdsAreRefused) {
  const std::vector<ToolAction> actions = {action::ProcessOutput{"bg9", 0},
                                           action::ProcessInput{"bg9", "x"},
                                           action::ProcessKill{"bg9"}};
  for (const ToolAction& a : actions) {
    EXPECT_EQ(run(a), (ToolRunResult{std::string(kNoSuchCommand), false, {}}));
  }
  // A command of another project is not found either.
  command("echo; sleep 60", 120, true);
  testing::TempDir other;
  ToolContext elsewhere = new_tool_context(other.path(), UseSandbox::No);
  // Both contexts share one set of background commands, so bg1 exists there and the project alone
  // makes the lookup fail.
  elsewhere.background = context.background;
  EXPECT_EQ(run_builtin_tool(action::ProcessKill{"bg1"}, elsewhere, cancel).output,
            "There is no background command 'bg1' in this project.");
}

TEST_F(CommandTools, TheTokenStopsTheWaitForOutput) {
  ASSERT_TRUE(command("sleep 60", 120, true).ok);
  // The cancel may come before or during the wait, and both must give the same answer.
  std::jthread stopper([&] { cancel.cancel(); });
  EXPECT_EQ(run(action::ProcessOutput{"bg1", 60}), (ToolRunResult{"Stopped.", false, {}}));
}

TEST_F(CommandTools, ACommandThatCannotStartFails) {
  // The folder does not exist, so the start itself fails, whatever the command is.
  ToolContext missing = new_tool_context(project / "missing", UseSandbox::No);
  const std::string error = "Could not start the command: No such file or directory (os error 2)";
  // A failed start is reported alike in both modes, and not as a running bg1.
  for (bool background : {false, true}) {
    EXPECT_EQ(run_builtin_tool(action::RunCommand{"true", 120, background, false}, missing, cancel),
              (ToolRunResult{error, false, {}}))
        << background;
  }
}

}  // namespace
}  // namespace tarnix::tools
