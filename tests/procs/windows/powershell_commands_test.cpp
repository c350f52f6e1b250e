// Commands in the foreground and in the background through the PowerShell
// command line, with a stand-in powershell.exe that checks that line, and
// their trees ended through taskkill and the job object.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "exec/command_runner.hpp"
#include "platform/system_rules.hpp"
#include "procs/background.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarnix::CancelToken;
using tarnix::testing::ScopedEnv;
using tarnix::testing::TempDir;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls up to 2000 times with 10 ms between tries, so about 20 s at least. `done` is called once
// more after the loop, even when it has just returned true, so it must give the same answer when
// repeated.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) ::Sleep(10);
  return done();
}

// True when the process `pid` has ended (or no longer exists) within 10 s.
bool process_ends(DWORD pid) {
  // SYNCHRONIZE is the right a wait needs. While the handle is open the id cannot be given to a
  // new process, so the wait cannot end up on a stranger.
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// The stand-in comes first on PATH.
class PowerShellCommands : public ::testing::Test {
 protected:
  // The old PATH is read before `path_` replaces it. The joined string is a temporary that lives
  // until the constructor call for `path_` has returned, so its c_str() stays valid that long.
  PowerShellCommands()
      : path_("PATH", (fs::absolute(TARNIX_STANDIN_DIR).string() + ";" +
                       tarnix::platform::environment_variable("PATH").value_or(""))
                          .c_str()) {}

  TempDir project;
  ScopedEnv path_;
};

}  // namespace

TEST_F(PowerShellCommands, ForegroundOutputExitCodeInputAndFolder) {
  CancelToken cancel;
  auto ran = tarnix::exec::run_command_line("echo out \"quoted\" \\\\; err oops; exit 3",
                                            project.path(), 30s, cancel, std::nullopt);
  ASSERT_TRUE(ran) << ran.error().message;
  // find() is used because the text of `echo` and of `err` share one output string, and their
  // order is left open. The quotes and both backslashes must come back unchanged.
  EXPECT_NE(ran->output.find("out \"quoted\" \\\\\n"), std::string::npos) << ran->output;
  EXPECT_NE(ran->output.find("oops\n"), std::string::npos) << ran->output;
  EXPECT_EQ(ran->exit_code, 3);

  auto piped = tarnix::exec::run_command_line("cat", project.path(), 30s, cancel, "a line\n");
  ASSERT_TRUE(piped) << piped.error().message;
  EXPECT_EQ(piped->output, "a line\n");
  EXPECT_EQ(piped->exit_code, 0);

  auto where = tarnix::exec::run_command_line("cwd", project.path(), 30s, cancel, std::nullopt);
  ASSERT_TRUE(where) << where.error().message;
  // The last character is cut off because it is the newline after the folder. equivalent() asks
  // whether both paths name the same folder on disk, so a different spelling of it still passes.
  EXPECT_EQ(
      fs::equivalent(tarnix::platform::text_path(where->output.substr(0, where->output.size() - 1)),
                     project.path()),
      true)
      << where->output;
}

TEST_F(PowerShellCommands, ATimedOutForegroundCommandEndsWithItsTree) {
  CancelToken cancel;
  const fs::path pid_file = project.path() / "sleeper.pid";
  auto ran = tarnix::exec::run_command_line("tree " + pid_file.string(), project.path(), 3s, cancel,
                                            std::nullopt);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(ran->timed_out);
  // A timeout is still a successful result: `timed_out` is set and the exit code is empty, not
  // some number.
  EXPECT_EQ(ran->exit_code, std::nullopt);
  // This has to stop the test, because std::stoul throws on the empty text a missing file would
  // give.
  ASSERT_TRUE(fs::exists(pid_file));
  EXPECT_TRUE(process_ends(static_cast<DWORD>(std::stoul(read_file(pid_file)))));
}

TEST_F(PowerShellCommands, ABackgroundCommandReadsInputAndItsTreeEndsWhenStopped) {
  tarnix::procs::BackgroundRegistry registry;
  auto echo = tarnix::procs::start_background_command(registry, project.path(), "cat");
  ASSERT_TRUE(echo) << echo.error().message;
  ASSERT_TRUE(tarnix::procs::send_background_input(registry, project.path(), *echo, "hello"));
  auto answer = tarnix::procs::wait_background_output(registry, project.path(), *echo, 5s);
  ASSERT_TRUE(answer) << answer.error().message;
  // "hello" was sent without a newline and comes back with one. The second newline belongs to the
  // status line that follows the output.
  EXPECT_EQ(*answer, "hello\n\n[" + *echo + ": still running]");

  const fs::path pid_file = project.path() / "sleeper.pid";
  auto tree = tarnix::procs::start_background_command(registry, project.path(),
                                                      "echo started; tree " + pid_file.string());
  ASSERT_TRUE(tree) << tree.error().message;
  // Waits for content and not just for the file, since a file exists before anything is written to
  // it.
  ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }));
  const auto sleeper = static_cast<DWORD>(std::stoul(read_file(pid_file)));
  // Takes "started" out of the pending output, so the wait after the kill can expect "(no new
  // output)".
  auto started = tarnix::procs::wait_background_output(registry, project.path(), *tree, 5s);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(*started, "started\n\n[" + *tree + ": still running]");
  ASSERT_TRUE(tarnix::procs::kill_background_command(registry, project.path(), *tree));
  auto ended = tarnix::procs::wait_background_output(registry, project.path(), *tree, 20s);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(*ended, "(no new output)\n[" + *tree + ": ended, exit code unknown]");
  EXPECT_TRUE(process_ends(sleeper));
  // The `cat` command was last reported as still running, so it is ended here before the registry
  // goes out of scope.
  tarnix::procs::stop_all_background_commands(registry);
}
