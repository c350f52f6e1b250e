/*
 * Plays several launches of one program inside a single test process. The first claim gets a
 * listener on a Unix socket, and a later claim that reaches it hands over its arguments and folder
 * instead. Each test points XDG_RUNTIME_DIR at a temporary folder, so the sockets do not meet
 * those of a real session.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
  ASSERT_TRUE(first->listener.has_value());
  EXPECT_EQ(*instance_socket_path("io.osprel.test"), runtime.path() / "io.osprel.test.instance");

  // The non-ASCII text and the empty last argument must both arrive, so the message has to keep
  // the argument boundaries exactly.
  const std::vector<std::string> args = {"tarnix-desktop", "--open",          "x",
                                         "--ask",          "h\xC3\xA9 there", ""};
  // The second claim runs on its own thread so that this one can receive meanwhile. If the claim
  // waits for the receiver, making both calls on one thread would hang.
  auto second = std::async(std::launch::async,
                           [&] { return claim_instance("io.osprel.test", args, "/work/here"); });
  auto received = first->listener->receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args, args);
  EXPECT_EQ(received->cwd, "/work/here");
  auto handed = second.get();
  ASSERT_TRUE(handed) << handed.error().message;
  EXPECT_TRUE(handed->handed_over);

  // A socket left behind by an instance that ended is taken over.
  const auto socket = runtime.path() / "io.osprel.test.instance";
  // The duplicate keeps the underlying socket open past the reset, and closing a Unix socket does
  // not delete its path anyway. The file's absence below therefore shows that the listener removed
  // it.
  const int left = ::dup(first->listener->fd());
  first->listener.reset();
  EXPECT_FALSE(std::filesystem::exists(socket));
  ASSERT_EQ(::close(left), 0);
  auto next = claim_instance("io.osprel.test", {"tarnix-desktop"}, "/");
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_FALSE(next->handed_over);
  EXPECT_TRUE(std::filesystem::exists(socket));

  // The listener removes only the socket it made: not one a later instance
  // put in its place.
  std::filesystem::remove(socket);
  // With the path gone, this claim cannot reach the instance that still listens, so it becomes an
  // instance itself with a new socket under the same name.
  auto later = claim_instance("io.osprel.test", {"tarnix-desktop"}, "/");
  ASSERT_TRUE(later) << later.error().message;
  ASSERT_TRUE(later->listener.has_value());
  // The older listener goes first, while the path already belongs to the newer one. Deleting by
  // name alone would cut off the newer instance.
  next->listener.reset();
  EXPECT_TRUE(std::filesystem::exists(socket));
  later->listener.reset();
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(SingleInstance, AnOverLongSocketPathIsRefused) {
  testing::TempDir runtime;
  // A Unix socket address on Linux holds 108 bytes of path, so this 120-byte name is too long by
  // itself, though it is a valid folder name.
  const auto deep = runtime.path() / std::string(120, 'd');
  std::filesystem::create_directory(deep);
  ::chmod(deep.c_str(), 0700);
  testing::ScopedEnv env("XDG_RUNTIME_DIR", deep.c_str());
  auto claim = claim_instance("io.osprel.test", {"tarnix-desktop"}, "/");
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error().message, "The instance socket's path is too long.");
}

TEST(SingleInstance, ARuntimeFolderOthersMayEnterIsNotUsed) {
  testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0755);
  testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto path = instance_socket_path("io.osprel.test");
  ASSERT_TRUE(path) << path.error().message;
  // Mode 0755 does not cause an error: a different folder is chosen, and the checks below require
  // it to be private and owned by this user.
  EXPECT_NE(path->parent_path(), runtime.path());
  struct stat st {};
  ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
  // The mask drops the file type bits, leaving only the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

}  // namespace
}  // namespace tarnix::platform
