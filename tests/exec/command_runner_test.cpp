#include "exec/command_runner.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using tarnix::CancelToken;
using tarnix::exec::CommandOutput;
using tarnix::exec::run_command_line;

using tarnix::testing::ended;
using tarnix::testing::gone_now;
using tarnix::testing::pids_in;

namespace {

class RunCommandLine : public ::testing::Test {
 protected:
  CommandOutput run(std::string_view line, std::optional<std::string> input = std::nullopt,
                    std::chrono::nanoseconds limit = 60s) {
    auto r = run_command_line(line, tmp.path(), limit, never, std::move(input));
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(CommandOutput{});
  }

  tarnix::testing::TempDir tmp;
  CancelToken never;
};

}  // namespace

TEST_F(RunCommandLine, ExitCodesAndTheProjectFolder) {
  EXPECT_EQ(run("true"), (CommandOutput{"", 0, false, false}));
  EXPECT_EQ(run("exit 3").exit_code, 3);
  EXPECT_EQ(run("true; false").exit_code, 1);
  EXPECT_EQ(run("pwd").output, std::filesystem::canonical(tmp.path()).string() + "\n");
}

TEST_F(RunCommandLine, BothStreamsInOneTextInOrderOfArrival) {
  auto r = run("echo one; sleep 0.3; echo two >&2; sleep 0.3; echo three");
  EXPECT_EQ(r.output, "one\ntwo\nthree\n");
}

TEST_F(RunCommandLine, StandardInput) {
  EXPECT_EQ(run("cat; echo end", "line 1\nline 2\n").output, "line 1\nline 2\nend\n");
  // An empty input is a pipe closed at once; no input is the null device.
  // Either way a command that reads does not wait.
  EXPECT_EQ(run("cat; echo end", "").output, "end\n");
  EXPECT_EQ(run("cat; echo end").output, "end\n");
  // A command that does not read a large input still ends.
  EXPECT_EQ(run("echo ignored", std::string(1 << 20, 'x')).exit_code, 0);
}

TEST_F(RunCommandLine, OutputIsDecodedLossily) {
  EXPECT_EQ(run("printf 'ok \\377\\300\\200 caf\\303\\251'").output,
            "ok \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD caf\xC3\xA9");
}

TEST_F(RunCommandLine, OutputTailAtACharacterBoundary) {
  // Exactly the limit comes back whole.
  auto exact = run("head -c 30000 /dev/zero | tr '\\0' a").output;
  EXPECT_EQ(exact, std::string(30000, 'a'));

  // A megabyte keeps only its end.
  auto big = run("head -c 1000000 /dev/zero | tr '\\0' a; printf END").output;
  EXPECT_EQ(big, "[earlier output removed]\n" + std::string(29997, 'a') + "END");

  // The cut would fall inside the first 'é' kept: it moves to the next one.
  auto accents = run("for i in $(seq 15000); do printf '\\303\\251'; done; printf x").output;
  std::string kept;
  for (int i = 0; i < 14999; ++i) kept += "\xC3\xA9";
  EXPECT_EQ(accents, "[earlier output removed]\n" + kept + "x");
}

TEST_F(RunCommandLine, TimeLimitEndsTheWholeTree) {
  // A grandchild that ignores SIGTERM and holds the pipes open, and one that
  // moved to a session of its own.
  auto started = std::chrono::steady_clock::now();
  auto r =
      run("(trap '' TERM; exec sleep 1000) & echo $!; setsid sleep 1000 & echo $!; "
          "trap '' TERM; sleep 1000",
          std::nullopt, 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.exit_code, std::nullopt);
  auto pids = pids_in(r.output);
  ASSERT_EQ(pids.size(), 2u) << r.output;
  for (pid_t p : pids) EXPECT_TRUE(ended(p)) << p;
}

TEST_F(RunCommandLine, StopTokenEndsTheRunPromptly) {
  CancelToken cancel;
  auto marker = tmp.path() / "running";
  std::jthread stopper([&](std::stop_token quit) {
    // Stop once the command is known to run (bounded by the test's own end).
    while (!quit.stop_requested() && !std::filesystem::exists(marker)) {
      if (never.wait_for(10ms)) return;
    }
    cancel.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto r = run_command_line("echo before; touch running; exec sleep 1000", tmp.path(), 1h, cancel,
                            std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, std::nullopt);
  EXPECT_EQ(r->output, "before\n");
}

TEST_F(RunCommandLine, DescendantHoldingThePipeDoesNotHoldTheResult) {
  auto started = std::chrono::steady_clock::now();
  auto r = run("sleep 60 & echo $!");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(r.exit_code, 0);
  auto pids = pids_in(r.output);
  ASSERT_EQ(pids.size(), 1u) << r.output;
  ::kill(pids[0], SIGKILL);
}

TEST_F(RunCommandLine, CommandThatCannotStart) {
  auto r = run_command_line("true", tmp.path() / "missing", 10s, never, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Could not start the command: No such file or directory (os error 2)");
}
