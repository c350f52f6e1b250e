// Text-file reads against named pipes, links and the Linux error texts.
#include "tools/text_files.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "read_cases.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::testing::TempDir;
namespace tools = tarnix::tools;

namespace {

using tools::testing::expect_reads;
using tools::testing::ReadCase;

TEST(ReadTextFile, PipesAndMissingFiles) {
  TempDir tmp;
  // A pipe with no writer: a plain blocking open for reading would wait here forever, so the
  // reader has to find out the file type without blocking.
  ASSERT_EQ(mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);

  const ReadCase cases[] = {
      {"fifo", std::nullopt, "fifo is not a regular file.", false},
      {"missing", std::nullopt, "Cannot read missing: No such file or directory (os error 2)",
       false},
  };
  expect_reads(tmp, cases);
}

TEST(ReadTextFile, MessagesNameTheDisplayedPathAndFollowLinks) {
  TempDir tmp;
  tmp.write("data/real.bin", std::string("x\0y", 3));
  // The target is relative to the link's own folder, so it leads to data/real.bin. The error must
  // still name link.txt, the path the caller passed for display, and not the file behind it.
  fs::create_symlink("real.bin", tmp.path() / "data" / "link.txt");
  auto got = tools::read_text_file(tmp.path() / "data" / "link.txt", "data/link.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "data/link.txt is a binary file.");
}

}  // namespace
