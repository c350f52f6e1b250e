// The walker on Windows: entries carrying the hidden attribute are skipped
// like names starting with ".".
#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tools/file_search.hpp"

namespace tarnix::tools {
namespace {

TEST(WindowsWalk, HiddenAttributeSkipsFilesAndFolders) {
  testing::TempDir tmp;
  tmp.write("shown.txt", "x");
  const auto hidden_file = tmp.write("secret.txt", "x");
  tmp.write("cache/inner.txt", "x");
  tmp.write("src/main.txt", "x");
  ASSERT_TRUE(::SetFileAttributesW(hidden_file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::SetFileAttributesW((tmp.path() / "cache").c_str(), FILE_ATTRIBUTE_HIDDEN));
  auto found = glob_files(tmp.path(), tmp.path(), "**/*", 100);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::string>{"shown.txt", "src/main.txt"}));
}

}  // namespace
}  // namespace tarnix::tools
