/*
 * Drives background commands through their life as shell processes: started in a project folder,
 * read in steps, given input, listed and stopped. The fixture holds one registry and two temporary
 * folders that stand for two projects. Ids are counted in that registry, so a test knows bg1 or
 * bg2 from the order of its starts. Output and the end of a command arrive while the test runs, so
 * tests wait for them, with await_end for the recorded end and eventually for other conditions.
 */
#include "procs/background.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/poison.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using namespace tarnix::procs;
using tarnix::CancelToken;
namespace fs = std::filesystem;

using tarnix::testing::ended;
using tarnix::testing::gone_now;
using tarnix::testing::pids_in;

namespace {

// Polls `done` every 10 ms, for at most 20 s.
bool eventually(const std::function<bool()>& done) {
  // Nobody cancels this token, so its wait_for is a plain sleep. The condition is called once more
  // after the loop, even when it was already true, so it has to bear a further call.
  CancelToken never;
  for (int i = 0; i < 2000 && !done(); ++i) never.wait_for(10ms);
  return done();
}

class Background : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the commands are stopped while their
  // registry and folders still exist, also after a test that failed halfway.
  ~Background() override { stop_all_background_commands(reg); }

  std::string start(std::string_view line, const fs::path& project) {
    auto id = start_background_command(reg, project, line);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }

  // Each successful look marks what it returns as read, so the next one gives just what came
  // since. A wait of 0ms takes what is there already.
  std::string output(const fs::path& project, const std::string& id,
                     std::chrono::milliseconds wait) {
    auto text = wait_background_output(reg, project, id, wait);
    EXPECT_TRUE(text) << text.error().message;
    return text.value_or("");
  }

  // Waits (bounded) until the command's end is recorded.
  void await_end(const fs::path& project, const std::string& id) {
    // A failed ASSERT leaves this helper only; the test that called it goes on, with the failure
    // recorded.
    auto cmd = find_background_command(reg, project, id);
    ASSERT_TRUE(cmd) << cmd.error().message;
    ASSERT_TRUE((*cmd)->ended.wait_for(20s)) << id << " did not end";
  }

  BackgroundRegistry reg;
  tarnix::testing::TempDir a, b;
};

TEST_F(Background, IdsCountOverAllProjectsAndFailedStartsTakeNone) {
  EXPECT_EQ(start("true", a.path()), "bg1");
  EXPECT_EQ(start("true", b.path()), "bg2");
  auto failed = start_background_command(reg, a.path() / "missing", "true");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Could not start the command: No such file or directory (os error 2)");
  // The failed start took no number, so this is bg3 and not bg4.
  EXPECT_EQ(start("true", a.path()), "bg3");
}

TEST_F(Background, ASandboxedCommandGoesThroughTheLauncher) {
  // A stand-in launcher that shows how it was called.
  auto launcher = a.write("launcher", "#!/bin/sh\nprintf '%s|' \"$@\"\n");
  fs::permissions(launcher, fs::perms::owner_all);
  tarnix::exec::SandboxSettings sandbox;
  sandbox.program = launcher;
  sandbox.sid = "S-1-5-21-1-2-3-4";
  sandbox.temp_dir = a.path();
  auto id = start_background_command(reg, a.path(), "echo hi", &sandbox);
  ASSERT_TRUE(id) << id.error().message;
  await_end(a.path(), *id);
  auto cmd = find_background_command(reg, a.path(), *id).value();
  // The end and the output are awaited separately, so the check does not depend on which of them
  // is recorded first.
  ASSERT_TRUE(eventually([&] { return cmd->output.lock().value()->data.ends_with("hi|"); }));
  // The shell's printf repeats its format for each argument, so the bars show where one ends. The
  // command line arrives as the single argument "echo hi" and is not run by this launcher.
  EXPECT_EQ(output(a.path(), *id, 0ms),
            "__sandbox|S-1-5-21-1-2-3-4|/bin/bash|--noprofile|--norc|-c|echo hi|\n"
            "[bg1: ended, exit code 0]");
}

TEST_F(Background, OutputIsReadInStepsAndInputReachesTheCommand) {
  auto id = start(R"(echo first; read line; echo "got $line"; read line; exit 3)", a.path());
  // A newline is put between the output and the status line, so output that ends in a newline
  // itself shows an empty line there.
  EXPECT_EQ(output(a.path(), id, 10s), "first\n\n[bg1: still running]");
  EXPECT_EQ(output(a.path(), id, 0ms), "(no new output)\n[bg1: still running]");

  // The input is sent with a newline added, without which the shell's read would not return.
  ASSERT_TRUE(send_background_input(reg, a.path(), id, "hello"));
  EXPECT_EQ(output(a.path(), id, 10s), "got hello\n\n[bg1: still running]");

  ASSERT_TRUE(send_background_input(reg, a.path(), id, "bye"));
  await_end(a.path(), id);
  EXPECT_EQ(output(a.path(), id, 0ms), "(no new output)\n[bg1: ended, exit code 3]");

  // With the command gone nobody holds the reading end of its input, so the write fails with the
  // system's broken pipe error.
  auto late = send_background_input(reg, a.path(), id, "late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Could not send the input: Broken pipe (os error 32)");
}

TEST_F(Background, ACharacterSplitAcrossLooksIsReportedWhole) {
  // Octal 303 and 251 are C3 A9, the two bytes of é, and the read between them keeps them apart.
  // The first look gives "a" alone: the unfinished C3 is held back until its second byte has come.
  auto id = start(R"(printf 'a\303'; read line; printf '\251\n'; read line)", a.path());
  EXPECT_EQ(output(a.path(), id, 10s), "a\n[bg1: still running]");
  ASSERT_TRUE(send_background_input(reg, a.path(), id, "go"));
  EXPECT_EQ(output(a.path(), id, 10s), "\u00e9\n\n[bg1: still running]");
}

TEST_F(Background, AStoppedWaitLeavesTheOutputUnread) {
  auto id = start("echo hi; read x", a.path());
  CancelToken cancel;
  // Cancelled before the wait begins, so the 60 seconds are not used up. The look below must still
  // find "hi" as new output.
  cancel.cancel();
  auto stopped = wait_background_output(reg, a.path(), id, 60s, &cancel);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, tarnix::base::kCancelled);
  EXPECT_EQ(stopped.error().message, "Stopped.");
  EXPECT_EQ(output(a.path(), id, 10s), "hi\n\n[bg1: still running]");
}

TEST_F(Background, EndedWithAndWithoutAnExitCode) {
  auto coded = start("exit 7", a.path());
  // The shell kills itself with a signal, so it leaves no exit code to report.
  auto signalled = start("kill -9 $$", a.path());
  await_end(a.path(), coded);
  await_end(a.path(), signalled);
  EXPECT_EQ(output(a.path(), coded, 0ms), "(no new output)\n[bg1: ended, exit code 7]");
  EXPECT_EQ(output(a.path(), signalled, 0ms), "(no new output)\n[bg2: ended, exit code unknown]");
}

TEST_F(Background, AtMostTwelveRunOverAllProjects) {
  // Even values of i go to b, so each project gets six commands and the limit of twelve is reached
  // only by counting both together.
  for (int i = 0; i < 12; ++i) start("read x", i % 2 ? a.path() : b.path());
  auto refused = start_background_command(reg, a.path(), "true");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kTooMany);

  // bg1 ran in b. Once it has ended a start succeeds, and the refusal took no id.
  ASSERT_TRUE(kill_background_command(reg, b.path(), "bg1"));
  // A start right after the kill could still count bg1 as running, so its recorded end is awaited
  // first.
  await_end(b.path(), "bg1");
  EXPECT_EQ(start("true", a.path()), "bg13");
}

TEST_F(Background, KillEndsTheWholeTree) {
  // setsid moves the second sleep into a session and process group of its own, so a signal to the
  // shell's group alone would miss it.
  auto id = start("sleep 300 & echo $!; setsid sleep 300 & echo $!; wait", a.path());
  std::string seen;
  ASSERT_TRUE(eventually([&] {
    seen += output(a.path(), id, 1s);
    return std::count(seen.begin(), seen.end(), '\n') >= 3;  // two pids and a status line
  })) << seen;
  std::vector<pid_t> pids;
  std::istringstream in(seen);
  for (std::string line; std::getline(in, line);) {
    // Status lines hold more than digits, so this picks out the lines with the process ids.
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stol(line)));
    }
  }
  ASSERT_EQ(pids.size(), 2u) << seen;

  ASSERT_TRUE(kill_background_command(reg, a.path(), id));
  await_end(a.path(), id);
  EXPECT_EQ(output(a.path(), id, 0ms), "(no new output)\n[bg1: ended, exit code unknown]");
  // A process may take a moment to disappear after the command's end is recorded, so each one is
  // polled.
  for (pid_t p : pids) EXPECT_TRUE(eventually([p] { return gone_now(p); })) << p;

  // Stopping an ended command succeeds and changes nothing.
  EXPECT_TRUE(kill_background_command(reg, a.path(), id));
  // An ended command stays in the list with its text; only its running mark changes.
  EXPECT_EQ(list_background_commands(reg, a.path()),
            (std::vector<BackgroundCommandInfo>{{"bg1",
                                                 std::string("sleep 300 & echo $!; setsid sleep "
                                                             "300 & echo $!; wait"),
                                                 false}}));
}

TEST_F(Background, ACommandOfAnotherProjectIsNotFound) {
  auto id = start("read x", a.path());
  const std::string other = "There is no background command 'bg1' in this project.";
  const std::string unknown = "There is no background command 'bg9' in this project.";
  struct Case {
    fs::path project;
    std::string id;
    std::string message;
  };
  // A command of another project gives the same message as an id that was never handed out, so the
  // answer does not reveal that it exists.
  for (const Case& c : {Case{b.path(), id, other}, Case{a.path(), "bg9", unknown}}) {
    SCOPED_TRACE(c.project.string() + " " + c.id);
    auto found = find_background_command(reg, c.project, c.id);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, c.message);
    EXPECT_EQ(kill_background_command(reg, c.project, c.id).error().message, c.message);
    EXPECT_EQ(wait_background_output(reg, c.project, c.id, 0ms).error().message, c.message);
    EXPECT_EQ(send_background_input(reg, c.project, c.id, "x").error().message, c.message);
  }
  EXPECT_TRUE(list_background_commands(reg, b.path()).empty());

  // The same folder written differently is the same project.
  for (const fs::path& same : {a.path() / "", a.path() / "." / ""}) {
    EXPECT_TRUE(find_background_command(reg, same, id)) << same;
  }
  // The refused kill and input must not have reached the command: it is still waiting in its read.
  EXPECT_EQ(output(a.path(), id, 0ms), "(no new output)\n[bg1: still running]");
}

TEST_F(Background, ListingInIdOrderWithEndedCommands) {
  for (int i = 0; i < 10; ++i) start("true", a.path());
  start("read x", b.path());
  auto waiting = start("read x", a.path());
  for (int i = 1; i <= 10; ++i) await_end(a.path(), "bg" + std::to_string(i));

  std::vector<std::string> ids;
  for (const auto& info : list_background_commands(reg, a.path())) {
    ids.push_back(info.id);
    EXPECT_EQ(info.running, info.id == waiting) << info.id;
  }
  // The order is that of the ids as text, so bg10 and bg12 come before bg2. bg11 is missing
  // because it belongs to the other project.
  EXPECT_EQ(ids, (std::vector<std::string>{"bg1", "bg10", "bg12", "bg2", "bg3", "bg4", "bg5", "bg6",
                                           "bg7", "bg8", "bg9"}));

  tarnix::json::Writer w;
  w.begin_array();
  write_background_command(w, {"bg1", "true", false});
  write_background_command(w, {"bg12", "say \"hi\"", true});
  w.end_array();
  EXPECT_EQ(w.text(), R"([{"id":"bg1","command":"true","running":false},)"
                      R"({"id":"bg12","command":"say \"hi\"","running":true}])");
}

TEST_F(Background, LongOutputKeepsItsTail) {
  // tr turns the zero bytes into 500,000 letters, and END marks the last output, so its arrival
  // shows that everything was read.
  auto id = start("head -c 500000 /dev/zero | tr '\\0' a; printf END", a.path());
  await_end(a.path(), id);
  auto cmd = find_background_command(reg, a.path(), id).value();
  ASSERT_TRUE(eventually([&] {
    auto held = cmd->output.lock();
    return held && (*held)->data.ends_with("END");
  }));
  std::size_t kept = 0;
  {
    // The lock is held for this block only, because the look below needs the same lock.
    auto held = cmd->output.lock().value();
    kept = held->data.size();
    EXPECT_GE(kept, kBufferKeep);
    EXPECT_LE(kept, kBufferMax);
    EXPECT_EQ(held->unread, kept);
  }
  // One look gives at most the last 30,000 characters, here 29,997 letters and the three of END;
  // the first line tells that earlier text was left out.
  EXPECT_EQ(output(a.path(), id, 0ms), "[earlier output removed]\n" + std::string(29'997, 'a') +
                                           "END\n[bg1: ended, exit code 0]");
  // Reading moves the mark, not the data.
  auto held = cmd->output.lock().value();
  EXPECT_EQ(held->data.size(), kept);
  // The part that was left out counts as read too, so nothing remains unread although the look did
  // not show everything held.
  EXPECT_EQ(held->unread, 0u);
}

TEST_F(Background, StopAllEndsEveryCommandOfEveryProject) {
  auto done = start("true", a.path());
  await_end(a.path(), done);
  start("read x", a.path());
  start("sleep 300 & sleep 300 & wait", b.path());
  start("sleep 300", b.path());

  stop_all_background_commands(reg);
  // There is no await_end here: the stop must not return before the ends are recorded.
  for (const fs::path& p : {a.path(), b.path()}) {
    for (const auto& info : list_background_commands(reg, p)) {
      EXPECT_FALSE(info.running) << info.id;
    }
  }
  // This command had ended before the stop, so it keeps its exit code 0 instead of becoming
  // unknown.
  EXPECT_EQ(output(a.path(), done, 0ms), "(no new output)\n[bg1: ended, exit code 0]");
  EXPECT_EQ(output(b.path(), "bg3", 0ms), "(no new output)\n[bg3: ended, exit code unknown]");
}

TEST_F(Background, ACommandWithoutInput) {
  // Made by hand and put straight into the table, with no process and no input, to reach the
  // message for a command that takes none.
  auto cmd = std::make_shared<BackgroundCommand>();
  cmd->command = "true";
  cmd->project = a.path();
  // No process stands behind this entry whose end could ever be recorded, so it is marked as not
  // running.
  cmd->status.lock().value()->running = false;
  reg.table.lock().value()->entries.emplace("bg1", cmd);
  auto sent = send_background_input(reg, a.path(), "bg1", "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "That command does not take input.");
}

TEST_F(Background, InputThatIsNotReadEndsAtTheLimitAndTellsWhatWasNotSent) {
  // sleep never reads its input, so the pipe fills up and the rest of the 200,000 bytes cannot be
  // written.
  auto id = start("sleep 30", a.path());
  const std::string big(200'000, 'x');
  auto send = [&] {
    const auto began = std::chrono::steady_clock::now();
    auto sent = send_background_input(reg, a.path(), id, big);
    return std::pair(std::move(sent), std::chrono::steady_clock::now() - began);
  };
  // The second waits for the first one's write, within its own limit.
  auto first = std::async(std::launch::async, send);
  auto second = std::async(std::launch::async, send);
  for (auto* pending : {&first, &second}) {
    auto [sent, took] = pending->get();
    ASSERT_FALSE(sent);
    // Both sends have a limit of 5 seconds. If the second one started its limit only after the
    // first had finished, it would take about 10 seconds and fail here.
    EXPECT_LT(took, 8s);
    std::smatch m;
    const std::string& text = sent.error().message;
    // The total is 200001 because of the added newline. With a pipe that takes 65,536 bytes,
    // 134,465 would be reported as not sent.
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("Could not send all of the input: the command did not "
                                            "read it within 5 seconds, so ([0-9]+) of its 200001 "
                                            "bytes were not sent\\.")))
        << text;
    EXPECT_GT(std::stoul(m[1]), 0u);
  }
}

using tarnix::testing::poison;

TEST_F(Background, PoisonedLocks) {
  auto id = start("echo hi; read x", a.path());
  // Fetched while the table still works, since the lookup fails once the table is poisoned and the
  // command has to be stopped at the end.
  auto cmd = find_background_command(reg, a.path(), id).value();
  poison(cmd->output);
  EXPECT_EQ(wait_background_output(reg, a.path(), id, 0ms).error().message,
            "poisoned lock: another task failed inside");

  // Until here one command's output was affected. The table is shared by all commands, so now
  // starting, finding and killing fail as well.
  poison(reg.table);
  EXPECT_EQ(start_background_command(reg, a.path(), "true").error().message,
            "poisoned lock: another task failed inside");
  EXPECT_EQ(find_background_command(reg, a.path(), id).error().message,
            "poisoned lock: another task failed inside");
  EXPECT_EQ(kill_background_command(reg, a.path(), id).error().message,
            "poisoned lock: another task failed inside");
  // The listing returns no error, so a poisoned table shows as an empty list.
  EXPECT_TRUE(list_background_commands(reg, a.path()).empty());
  cmd->stop.cancel();  // the fixture's stop-all no longer sees it
  // Waits for the end so that the shell does not outlive the test and its folder.
  EXPECT_TRUE(cmd->ended.wait_for(20s));
}

}  // namespace
