/*
 * Checks that the data folder goes under an absolute XDG_DATA_HOME, or else under .local/share in
 * HOME, and is created with private permissions. The variables point into a temporary folder for
 * the length of each test.
 */
#include "platform/data_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::platform::data_dir;
using tarnix::testing::ScopedEnv;
using tarnix::testing::TempDir;

namespace {}  // namespace

TEST(DataDir, UsesXdgDataHomeAndCreatesPrivateFolders) {
  TempDir tmp;
  const fs::path xdg = tmp.path() / "xdg" / "share";
  ScopedEnv env("XDG_DATA_HOME", xdg.c_str());
  auto dir = data_dir();
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, xdg / "io.osprel.desktop");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(tarnix::testing::file_mode(*dir), 0700u);
  // Missing parents have to be private too, not just the last folder.
  EXPECT_EQ(tarnix::testing::file_mode(xdg), 0700u);
  // A second call finds the same folder.
  EXPECT_EQ(data_dir().value(), *dir);
}

TEST(DataDir, FallsBackToHomeWhenXdgDataHomeIsUnsetEmptyOrRelative) {
  // The cast gives the null entry the same type as the others, which the braced list needs; null
  // stands for an unset variable.
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/share"}) {
    SCOPED_TRACE(xdg ? xdg : "(unset)");
    TempDir tmp;
    ScopedEnv home("HOME", tmp.path().c_str());
    ScopedEnv env("XDG_DATA_HOME", xdg);
    auto dir = data_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, tmp.path() / ".local" / "share" / "io.osprel.desktop");
    EXPECT_EQ(tarnix::testing::file_mode(*dir), 0700u);
  }
}

TEST(DataDir, FileInTheWayGivesTheSystemText) {
  TempDir tmp;
  // A regular file takes the very name the folder needs, so creation cannot succeed.
  tmp.write("io.osprel.desktop", "not a folder");
  ScopedEnv env("XDG_DATA_HOME", tmp.path().c_str());
  auto dir = data_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "Not a directory (os error 20)");
}
