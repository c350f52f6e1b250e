// Whole-file writes and private folders against POSIX file modes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::testing::TempDir;

namespace {

// Counts direct children only, hidden names included, because directory_iterator leaves out just
// "." and "..". A temporary left beside the target would therefore raise the count.
size_t entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(WriteFileAtomic, ReplacesWholeFileWithModeAndLeavesNoTemporary) {
  TempDir tmp;
  auto target = tmp.write("s.json", "old content that is longer");
  // The old content is longer than "new", so overwriting in place without truncating would leave a
  // tail that the read below would show.
  ASSERT_TRUE(tarnix::platform::write_file_atomic(target, "new"));
  EXPECT_EQ(tmp.read("s.json"), "new");
  EXPECT_EQ(tarnix::testing::file_mode(target), 0600u);
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(CreatePrivateDir, CreatesParentsPrivatelyAndAcceptsExisting) {
  TempDir tmp;
  auto dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(tarnix::platform::create_private_dir(dir));
  EXPECT_EQ(tarnix::testing::file_mode(tmp.path() / "a"), 0700u);
  EXPECT_EQ(tarnix::testing::file_mode(dir), 0700u);
  // Calling again on a folder that is already there succeeds, while a regular file at the path,
  // tried next, must be refused.
  EXPECT_TRUE(tarnix::platform::create_private_dir(dir));

  tmp.write("file", "x");
  EXPECT_FALSE(tarnix::platform::create_private_dir(tmp.path() / "file"));
}

// The system's own code for a missing folder (Windows has one of its own).
TEST(WriteFileAtomic, AMissingFolderIsTheSystemsNoSuchFile) {
  TempDir tmp;
  // Two levels are absent here, and the write must fail rather than create them.
  auto missing = tarnix::platform::write_file_atomic(tmp.path() / "no" / "dir" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos);
}

}  // namespace
