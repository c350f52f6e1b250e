#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::platform {
namespace {

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
  testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());

  auto first = claim_instance("io.osprel.test", {"tarnix-desktop"}, "/");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_FALSE(first->handed_over);
  ASSERT_GE(first->listen_fd, 0);
  EXPECT_EQ(*instance_socket_path("io.osprel.test"), runtime.path() / "io.osprel.test.instance");

  const std::vector<std::string> args = {"tarnix-desktop", "--open",          "x",
                                         "--ask",          "h\xC3\xA9 there", ""};
  auto second = std::async(std::launch::async,
                           [&] { return claim_instance("io.osprel.test", args, "/work/here"); });
  auto received = receive_handover(first->listen_fd);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args, args);
  EXPECT_EQ(received->cwd, "/work/here");
  auto handed = second.get();
  ASSERT_TRUE(handed) << handed.error().message;
  EXPECT_TRUE(handed->handed_over);

  // A socket left behind by an instance that ended is taken over.
  ::close(first->listen_fd);
  auto next = claim_instance("io.osprel.test", {"tarnix-desktop"}, "/");
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_FALSE(next->handed_over);
  ::close(next->listen_fd);
}

TEST(SingleInstance, ARuntimeFolderOthersMayEnterIsNotUsed) {
  testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0755);
  testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto path = instance_socket_path("io.osprel.test");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_NE(path->parent_path(), runtime.path());
  struct stat st {};
  ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

}  // namespace
}  // namespace tarnix::platform
