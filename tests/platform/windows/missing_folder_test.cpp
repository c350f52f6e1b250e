// Windows' own code for a path through a missing folder: "path not found",
// where Linux says "no such file".
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

TEST(WindowsFiles, WriteFileAtomicThroughAMissingFolderIsPathNotFound) {
  tarnix::testing::TempDir tmp;
  auto missing = tarnix::platform::write_file_atomic(tmp.path() / "no" / "dir" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("(os error 3)"), std::string::npos)
      << missing.error().message;
}
