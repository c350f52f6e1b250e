// Session saves against POSIX file modes, and a rename refused to another
// user.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "session/session_sample.hpp"
#include "session/session_store.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using namespace tarnix;
using namespace tarnix::session;
using tarnix::testing::TempDir;

using tarnix::testing::sample;

TEST(SessionStore, SaveCreatesPrivateFolders) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data" / "sessions";
  Session s = sample("abc123", 5);
  ASSERT_TRUE(save_session(dir, s));
  EXPECT_EQ(tarnix::testing::file_mode(tmp.path() / "data"), 0700u);
  EXPECT_EQ(tarnix::testing::file_mode(dir), 0700u);
  EXPECT_EQ(tarnix::testing::file_mode(dir / "abc123.json"), 0600u);
}

// A save that fails at the rename leaves the stored file as it was. As root,
// the only way to make just the rename fail is a sticky folder and another
// user: that user may create its temporary file but not replace root's.
TEST(SessionStore, FailedRenameKeepsThePreviousFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir tmp;
  const fs::path dir = tmp.path() / "sessions";
  const Session old = sample("abc", 1);
  ASSERT_TRUE(save_session(dir, old));
  const std::string before = tmp.read("sessions/abc.json");
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto r = save_session(dir, sample("abc", 2));
    ::_exit(r ? 1 : r.error().message.find("(os error ") != std::string::npos ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save succeeded, 2: not an OS error, 3: no setuid";
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);

  EXPECT_EQ(tmp.read("sessions/abc.json"), before);
  auto back = load_session(dir, "abc");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, old);
  EXPECT_EQ(list_sessions(dir).size(), 1u);
}

}  // namespace
