/*
 * Starts real child processes and checks what they receive, how they end and what remains of them.
 * Small helpers build the options, and run passes them through run_to_completion, so many tests
 * compare only collected output and status. Tests that need the pipes, a start error or a child
 * still running call spawn directly. The commands come from the host, and one test reads /proc, so
 * a Linux system is needed.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using tarnix::CancelToken;
using tarnix::platform::Completed;
using tarnix::platform::run_to_completion;
using tarnix::platform::spawn;
using tarnix::platform::SpawnOptions;
using tarnix::platform::Stdio;
using tarnix::platform::WaitEnd;

using tarnix::testing::ended;
using tarnix::testing::gone_now;
using tarnix::testing::pids_in;

namespace {

SpawnOptions prog(std::string program, std::vector<std::string> args = {}) {
  SpawnOptions o;
  o.program = std::move(program);
  o.args = std::move(args);
  return o;
}

// The whole script travels as one argument after -c, so quoting, variables and pipes are handled
// by this shell and not by spawn.
SpawnOptions sh(std::string script) {
  return prog("/bin/sh", {"-c", std::move(script)});
}

// A run that fails to start records a test failure and yields an empty Completed, so callers can
// go on comparing without touching a missing value. The token is never cancelled, which leaves the
// limit as the only thing here that cuts a run short.
Completed run(SpawnOptions o, std::chrono::nanoseconds limit = 60s) {
  CancelToken never;
  auto r = run_to_completion(std::move(o), limit, never);
  EXPECT_TRUE(r) << r.error().message;
  return r.value_or(Completed{});
}

}  // namespace

TEST(Spawn, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // printf repeats its format for each remaining argument and ends each with a bar, so the
  // boundaries show in the output. The last argument is empty and appears as the second bar of the
  // final "||".
  auto done = run(prog("printf", {"%s|", "a b", "$HOME", "\"q\" \\", ";", ""}));
  EXPECT_EQ(done.out, "a b|$HOME|\"q\" \\|;||");
  EXPECT_EQ(done.status.code, 0);
}

TEST(Spawn, WorkingFolderAndEnvironmentChanges) {
  tarnix::testing::TempDir tmp;
  tarnix::testing::ScopedEnv keep("TARNIX_TEST_KEEP", "kept");
  tarnix::testing::ScopedEnv gone("TARNIX_TEST_GONE", "there");
  tarnix::testing::ScopedEnv over("TARNIX_TEST_OVER", "old");
  // The form ${NAME-unset} prints "unset" only when the variable is absent. A variable merely set
  // to an empty string would print nothing, so removal and blanking can be told apart.
  auto o = sh("pwd; echo \"$TARNIX_TEST_KEEP ${TARNIX_TEST_GONE-unset} $TARNIX_TEST_OVER\"");
  o.working_dir = tmp.path();
  o.env_set = {{"TARNIX_TEST_OVER", "new"}};
  o.env_remove = {"TARNIX_TEST_GONE"};
  auto done = run(o);
  // The shell may print the folder with symbolic links resolved, so the expected path is made
  // canonical too.
  EXPECT_EQ(done.out, std::filesystem::canonical(tmp.path()).string() + "\nkept unset new\n");
}

TEST(Spawn, SeparateStreamsExitCodeAndSignal) {
  auto done = run(sh("echo out; echo err >&2; exit 7"));
  EXPECT_EQ(done.out, "out\n");
  EXPECT_EQ(done.err, "err\n");
  // A status carries either an exit code or a signal: here code 7 with signal 0, and below no code
  // with SIGTERM.
  EXPECT_EQ(done.status, (tarnix::platform::ExitStatus{7, 0}));

  // $$ is the shell's own pid, so the shell itself dies by the signal instead of reporting a
  // child's death as an exit code.
  done = run(sh("kill -TERM $$"));
  EXPECT_EQ(done.status, (tarnix::platform::ExitStatus{std::nullopt, SIGTERM}));
}

TEST(Spawn, ProgramThatCannotStart) {
  for (std::string program : {"/nonexistent/program", "tarnix-no-such-program"}) {
    // One name holds a slash and the other needs a search; in both cases spawn itself must return
    // the error, not a child that exits with a failure code.
    auto child = spawn(prog(program));
    ASSERT_FALSE(child) << program;
    EXPECT_EQ(child.error().message, "No such file or directory (os error 2)");
  }
  auto o = prog("/bin/true");
  o.working_dir = "/nonexistent/folder";
  EXPECT_FALSE(spawn(o));
  // A NUL would cut the name or argument short where the system reads it.
  for (const auto& bad :
       {prog(std::string("/bin/true\0x", 11)), prog("/bin/echo", {std::string("a\0b", 3)})}) {
    // The explicit lengths 11 and 3 keep the NUL and what follows inside the strings. Built from
    // the bare literals, they would end before the NUL and be valid input.
    auto refused = spawn(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Invalid program name or argument.");
  }
}

TEST(Spawn, SearchSkipsEmptyAndRelativePathEntries) {
  // A program of the searched name in the working folder must never be run
  // through an empty or relative PATH entry.
  tarnix::testing::TempDir dir;
  auto planted = dir.write("tarnix-planted", "#!/bin/sh\necho planted\n");
  ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
  // This splits into an empty entry, ".", "bin" and another empty entry. By old convention an
  // empty entry means the working folder, which is where the planted script lies.
  tarnix::testing::ScopedEnv path("PATH", ":.:bin:");
  auto o = prog("tarnix-planted");
  o.working_dir = dir.path();
  auto child = spawn(o);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message, "No such file or directory (os error 2)");

  // The same script now starts through an absolute entry, which shows that the refusal above came
  // from the kind of entry and not from a file that could not run.
  tarnix::testing::ScopedEnv absolute("PATH", (":" + dir.path().string()).c_str());
  EXPECT_TRUE(spawn(o));
}

TEST(Spawn, ChildGetsOnlyItsStandardStreamsAndItsOwnSession) {
  // A descriptor the test opens without close-on-exec still stays out.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // The shell's own pid is used for both /proc paths, so ls reports the shell's descriptors and
  // not its own. The session id is the sixth field of stat, hence the five names read before sid.
  auto o = sh("ls /proc/$$/fd; read -r a b c d e sid rest < /proc/$$/stat; echo \"$$ $sid\"");
  auto done = run(o);
  ::close(stray);
  auto lines = done.out;
  EXPECT_TRUE(lines.starts_with("0\n1\n2\n")) << lines;
  // Starting the search at size - 2 skips the final newline. For "0\n1\n2\n77 77\n" it starts at
  // index 10, finds the newline at 5 and takes "77 77\n".
  auto last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
  auto ids = pids_in(last);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]) << "the child leads its own session";
}

TEST(Spawn, ChildHasDefaultSigpipe) {
  // With SIGPIPE ignored, `yes` would see a write error and complain.
  ::signal(SIGPIPE, SIG_IGN);
  // An ignored signal stays ignored across exec, so spawn has to restore the default in the child.
  // Then head leaves after one line and the signal ends yes silently.
  auto done = run(sh("yes | head -n 1"));
  EXPECT_EQ(done.out, "y\n");
  EXPECT_EQ(done.err, "");
}

TEST(Spawn, StdinPipeAndWritingToAGoneReader) {
  auto o = prog("cat");
  o.stdin_mode = Stdio::pipe;
  o.stdout_mode = Stdio::pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->stdin_pipe().write_all("hello"));
  // Closing the write end is what gives cat its end of input. Without it cat would keep waiting,
  // and the read loop below would never see zero bytes.
  child->stdin_pipe().reset();
  std::string out;
  char buf[64];
  for (;;) {
    auto n = child->stdout_pipe().read_some(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_EQ(out, "hello");
  EXPECT_EQ(child->wait()->code, 0);

  auto t = prog("true");
  t.stdin_mode = Stdio::pipe;
  auto gone = spawn(t);
  ASSERT_TRUE(gone);
  // Waiting first makes sure the reader has gone. Written earlier, the byte could simply land in
  // the pipe's buffer and succeed.
  ASSERT_TRUE(gone->wait());
  auto w = gone->stdin_pipe().write_all("x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "Broken pipe (os error 32)");
}

TEST(Spawn, WaitWithLimitLeavesTheChildThenKillTreeCollectsIt) {
  auto child = spawn(prog("sleep", {"1000"}));
  ASSERT_TRUE(child);
  auto w = child->wait_for(50ms);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->end, WaitEnd::timed_out);
  EXPECT_FALSE(child->reaped());
  CancelToken token;
  token.cancel();
  // The token is cancelled before the wait begins, so the call must return at once despite the
  // limit of an hour.
  w = child->wait_for(1h, &token);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->end, WaitEnd::cancelled);
  child->kill_tree();
  // kill_tree also collects the exit, so no wait follows it.
  EXPECT_TRUE(child->reaped());
  EXPECT_TRUE(ended(child->pid()));
}

TEST(RunToCompletion, TimeLimitEndsTheWholeTree) {
  // One grandchild ignores SIGTERM and holds the pipes, one left the group
  // for a session of its own; neither may survive nor hold up the result.
  auto done = run(sh("(trap '' TERM; exec sleep 1000) & echo $!; "
                     "setsid sleep 1000 & echo $!; exec sleep 1000"),
                  500ms);
  EXPECT_TRUE(done.timed_out);
  // Each pid belongs to the sleep itself: exec replaces the first subshell, and setsid runs its
  // command in the same process when it does not lead a group.
  auto pids = pids_in(done.out);
  ASSERT_EQ(pids.size(), 2u) << done.out;
  for (pid_t p : pids) EXPECT_TRUE(ended(p)) << p;
}

TEST(RunToCompletion, CancelEndsTheRun) {
  CancelToken token;
  // Cancelling may happen before or after the program starts, and either order must end the run.
  // The thread is declared after the token, so it is joined before the token is destroyed.
  std::jthread canceller([&] { token.cancel(); });
  auto done = run_to_completion(sh("exec sleep 1000"), 1h, token);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->cancelled);
  EXPECT_FALSE(done->timed_out);
}
