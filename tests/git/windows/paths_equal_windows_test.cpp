// Two spellings of one folder are one folder on Windows.
#include <gtest/gtest.h>

#include "git/worktrees.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::git {
namespace {

TEST(WindowsGitPaths, SpellingsOfOneFolderAreEqual) {
  testing::TempDir tmp;
  tmp.write("Repo/Sub/file.txt", "x");
  EXPECT_TRUE(paths_equal(tmp.path() / "Repo" / "Sub", tmp.path() / "repo" / "SUB"));
  EXPECT_TRUE(paths_equal(tmp.path() / "Repo", tmp.path() / "Repo" / "Sub" / ".."));
  EXPECT_FALSE(paths_equal(tmp.path() / "Repo", tmp.path() / "Repo" / "Sub"));
  EXPECT_FALSE(paths_equal(tmp.path() / "Repo", tmp.path() / "missing"));
}

}  // namespace
}  // namespace tarnix::git
