/*
 * Opens real pseudo-terminals with a shell on them and talks to the shell as a user would, by
 * typing lines and reading the screen output. The fixture starts one shell for each test and ends
 * its whole session afterwards. Output arrives in pieces and includes the echo of what was typed,
 * so tests wait for a marker through read_until before judging the text.
 */
#include "platform/pty.hpp"

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using tarnix::platform::Fd;
using tarnix::platform::open_pty;
using tarnix::platform::PtyOptions;

namespace {

using tarnix::testing::ended;

using Clock = std::chrono::steady_clock;

// Reads the terminal's output until it holds `needle` or 10 s have passed;
// returns everything read.
std::string read_until(const Fd& master, const std::string& needle) {
  std::string out;
  auto deadline = Clock::now() + 10s;
  char buffer[4096];
  // Polling in slices of 100 ms lets the loop notice the deadline even when the terminal stays
  // silent. A timeout or an interrupted poll just tries again, while a read error or zero bytes
  // means the output is over.
  while (out.find(needle) == std::string::npos && Clock::now() < deadline) {
    pollfd p{master.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    auto got = master.read_some(buffer);
    if (!got || *got == 0) break;
    out.append(buffer, *got);
  }
  // The marker may be missing after a timeout or an early end, so callers must look for it
  // themselves.
  return out;
}

// The output lines are checked for text the shell computes, so the echo of
// the typed command never matches.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PtyOptions o;
    o.program = "/bin/sh";
    o.working_dir = dir.path();
    o.env_set = {{"TARNIX_PTY_TEST", "value"}};
    o.rows = 30;
    o.cols = 90;
    auto opened = open_pty(o);
    ASSERT_TRUE(opened) << opened.error().message;
    pty = std::move(*opened);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, in which case there may be no process to end.
    if (pty.process) {
      pty.process->kill_session();
      pty.process->wait();
    }
  }
  // The added newline acts as the Enter key. A failed assertion returns from this function only,
  // not from the test that called it.
  void type(const std::string& line) { ASSERT_TRUE(pty.master.write_all(line + "\n")); }

  // Members are destroyed in reverse order, so the terminal goes before the folder its shell was
  // started in.
  tarnix::testing::TempDir dir;
  tarnix::platform::Pty pty;
};

TEST_F(PtyTest, RunsTheShellInTheFolderWithTheTerminalAsItsOwn) {
  // The echoed command still reads "A$((40+2))B", so "A42B" can come only from the shell having
  // evaluated it.
  type("echo \"A$((40+2))B $(pwd) $TARNIX_PTY_TEST\"");
  std::string out = read_until(pty.master, "A42B");
  EXPECT_NE(out.find("A42B " + dir.path().string() + " value"), std::string::npos) << out;

  // The follower side is the controlling terminal of the shell's session.
  type("(: </dev/tty) && echo \"C$((1))T\"; echo \"I$(ps -o sid= -p $$ | tr -d ' ')I\"");
  out = read_until(pty.master, "C1T");
  EXPECT_NE(out.find("C1T"), std::string::npos) << out;
  std::string session = "I" + std::to_string(pty.process->pid()) + "I";
  EXPECT_NE(read_until(pty.master, session).find(session), std::string::npos);
}

TEST_F(PtyTest, SizeIsSetAtTheStartAndChangedLater) {
  type("echo \"Z$(stty size)Z\"");
  EXPECT_NE(read_until(pty.master, "Z30 90Z").find("Z30 90Z"), std::string::npos);
  ASSERT_TRUE(tarnix::platform::set_pty_size(pty.master, 41, 123));
  type("echo \"Z$(stty size)Z\"");
  EXPECT_NE(read_until(pty.master, "Z41 123Z").find("Z41 123Z"), std::string::npos);
}

TEST_F(PtyTest, KillingEndsTheShellItsJobsAndTheOutput) {
  type("sleep 1000 & echo \"P$!P\"");
  // The terminal turns the newline into "\r\n". In the echoed command a quote stands between the
  // last P and the line end, so only the printed line matches.
  std::string out = read_until(pty.master, "P\r\n");
  // Finds the opening P by searching back from just before the closing one. In "P512P\r\n" the
  // closing P is at 4, the search from 3 finds 0, and stoi reads 512 and stops at the next P.
  auto at = out.rfind("P", out.rfind("P\r\n") - 1);
  ASSERT_NE(at, std::string::npos) << out;
  pid_t job = std::stoi(out.substr(at + 1));
  // The job has to be alive now, or finding it ended later would prove nothing about the kill.
  ASSERT_FALSE(tarnix::testing::gone_now(job));

  pty.process->kill_session();
  auto status = pty.process->wait();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_TRUE(ended(job));
  read_until(pty.master, "never printed");  // ends at the end of the output
  char byte;
  auto last = pty.master.read_some({&byte, 1});
  // Once the follower side is closed, Linux reports an error on the master rather than zero bytes,
  // so both count as the end.
  EXPECT_TRUE(!last || *last == 0);
  pty.process->kill_session();  // after the exit was collected: nothing
}

TEST(LoginShell, IsTheAbsoluteShellVariableElseBash) {
  {
    tarnix::testing::ScopedEnv env("SHELL", "/bin/sh");
    EXPECT_EQ(tarnix::platform::login_shell(), "/bin/sh");
  }
  // Unset, empty and relative values all fall back to bash. The cast gives the list's elements one
  // common type, which a bare nullptr beside string literals would not.
  for (const char* value : {static_cast<const char*>(nullptr), "", "sh"}) {
    tarnix::testing::ScopedEnv env("SHELL", value);
    EXPECT_EQ(tarnix::platform::login_shell(), "/bin/bash");
  }
}

TEST(OpenPty, FailsForAMissingFolderOrProgram) {
  tarnix::testing::TempDir dir;
  PtyOptions o;
  o.program = "/bin/sh";
  o.working_dir = dir.path() / "missing";
  auto missing_dir = open_pty(o);
  ASSERT_FALSE(missing_dir);
  EXPECT_NE(missing_dir.error().message.find("(os error 2)"), std::string::npos);
  // The missing folder is cleared first, so the next failure can come only from the program.
  o.working_dir.clear();
  o.program = (dir.path() / "no-such-shell").string();
  EXPECT_FALSE(open_pty(o));
}

}  // namespace
