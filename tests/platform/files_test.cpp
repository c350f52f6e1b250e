/*
 * Replaces a file whose name is as long as a name may be, and checks that a failed replacement
 * changes nothing. Both tests count the folder's entries afterwards, which exposes a forgotten
 * temporary.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::testing::TempDir;

namespace {

size_t entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

TEST(WriteFileAtomic, LongestFileNameCanBeReplaced) {
  TempDir tmp;
  // Linux file systems commonly cap a name at 255 bytes, so a temporary named by adding a suffix
  // to the target's name could not be created.
  const std::string name(255, 'n');
  tmp.write(name, "old");
  ASSERT_TRUE(tarnix::platform::write_file_atomic(tmp.path() / name, "new"));
  EXPECT_EQ(tmp.read(name), "new");
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(WriteFileAtomic, FailureLeavesTargetUntouched) {
  TempDir tmp;
  // The target is a non-empty folder: the rename must fail.
  tmp.write("busy/inner", "x");
  auto r = tarnix::platform::write_file_atomic(tmp.path() / "busy", "data");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("(os error "), std::string::npos);
  EXPECT_EQ(tmp.read("busy/inner"), "x");
  EXPECT_EQ(entries(tmp.path()), 1u);  // no temporary left behind
}
