// Text-file reads against named pipes, links and the Linux error texts.
#include "tools/text_files.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::testing::TempDir;
namespace tools = tarnix::tools;

namespace {

struct ReadCase {
  const char* name;
  std::optional<std::string> content;  // none: the fixture makes the entry itself
  std::string expected;                // the text, or the error message
  bool ok;
};

std::string bytes(std::size_t n, char c = 'a') {
  return std::string(n, c);
}

TEST(ReadTextFile, Cases) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "dir");
  ASSERT_EQ(mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);

  const ReadCase cases[] = {
      {"exact", bytes(4'194'304), bytes(4'194'304), true},
      {"over", bytes(4'194'305), "over is too large (4194305 bytes).", false},
      {"zero_at_8191", bytes(8191) + '\0' + "b", "zero_at_8191 is a binary file.", false},
      {"zero_at_8192", bytes(8192) + '\0' + "b", bytes(8192) + '\0' + "b", true},
      {"latin1", "caf\xe9\n", "latin1 is not UTF-8 text.", false},
      {"bom_crlf", "\xEF\xBB\xBFone\r\ntwo", "\xEF\xBB\xBFone\r\ntwo", true},
      {"empty", "", "", true},
      {"dir", std::nullopt, "dir is a folder.", false},
      {"fifo", std::nullopt, "fifo is not a regular file.", false},
      {"missing", std::nullopt, "Cannot read missing: No such file or directory (os error 2)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) tmp.write(c.name, *c.content);
    auto got = tools::read_text_file(tmp.path() / c.name, c.name);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message);
    EXPECT_EQ(c.ok ? *got : got.error().message, c.expected);
  }
}

TEST(ReadTextFile, MessagesNameTheDisplayedPathAndFollowLinks) {
  TempDir tmp;
  tmp.write("data/real.bin", std::string("x\0y", 3));
  fs::create_symlink("real.bin", tmp.path() / "data" / "link.txt");
  auto got = tools::read_text_file(tmp.path() / "data" / "link.txt", "data/link.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "data/link.txt is a binary file.");
}

}  // namespace
