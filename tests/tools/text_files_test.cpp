/*
 * Checks the two text helpers behind the file tools through tables of cases: read_text_file, which
 * refuses what is not a regular, small enough UTF-8 file, and edit_text, which replaces one string
 * in a text and copes with CRLF line ends.
 */
#include "tools/text_files.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "read_cases.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::testing::TempDir;
namespace tools = tarnix::tools;

namespace {

using tools::testing::bytes;
using tools::testing::expect_reads;
using tools::testing::ReadCase;

TEST(ReadTextFile, Cases) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "dir");

  // The pairs sit on either side of a limit. 4,194,304 bytes are read and one more is refused. A
  // zero byte is looked for in the first 8192 bytes only, so one at index 8191 makes the file
  // binary and one at 8192 is kept as text. A byte order mark and CRLF are returned unchanged.
  const ReadCase cases[] = {
      {"exact", bytes(4'194'304), bytes(4'194'304), true},
      {"over", bytes(4'194'305), "over is too large (4194305 bytes).", false},
      {"zero_at_8191", bytes(8191) + '\0' + "b", "zero_at_8191 is a binary file.", false},
      {"zero_at_8192", bytes(8192) + '\0' + "b", bytes(8192) + '\0' + "b", true},
      {"latin1", "caf\xe9\n", "latin1 is not UTF-8 text.", false},
      {"bom_crlf", "\xEF\xBB\xBFone\r\ntwo", "\xEF\xBB\xBFone\r\ntwo", true},
      {"empty", "", "", true},
      {"dir", std::nullopt, "dir is a folder.", false},
  };
  expect_reads(tmp, cases);
}

struct EditCase {
  const char* name;
  std::string text, old_s, new_s;
  bool all;
  std::string expected;  // the new text, or the error message
  bool ok;
};

TEST(EditText, Cases) {
  const std::string not_found =
      "old_string was not found in the file. Read the file again and copy the text exactly.";
  // The old string is tried as given first. If it is not found and the file has CRLF, both strings
  // are rewritten to CRLF: "a\nb" then matches "a\r\nb", and "x\ny" goes in as "x\r\ny". A match
  // as given, like "b\n" in a file with mixed ends, keeps the new text as it is. Matches do not
  // overlap, so "aa" occurs once in "aaa".
  const EditCase cases[] = {
      {"empty old", "abc", "", "x", false, "old_string must not be empty.", false},
      {"same", "abc", "b", "b", false, "old_string and new_string are the same.", false},
      {"once", "one two three", "two", "2", false, "one 2 three", true},
      {"not overlapping", "aaa", "aa", "b", false, "ba", true},
      {"many", "x y x", "x", "z", false,
       "old_string appears 2 times. Add surrounding lines to make it unique, or set replace_all.",
       false},
      {"many, all", "x y x", "x", "z", true, "z y z", true},
      {"all of one", "x y", "x", "z", true, "z y", true},
      {"missing", "abc", "d", "e", false, not_found, false},
      {"lf old in crlf file", "a\r\nb\r\nc\r\n", "a\nb", "x\ny", false, "x\r\ny\r\nc\r\n", true},
      {"mixed old in crlf file", "a\r\nb\r\n", "a\r\nb\n", "q\n", false, "q\r\n", true},
      {"matching old kept as given", "a\r\nb\nc", "b\n", "B\n", false, "a\r\nB\nc", true},
      {"lone cr kept", "a\r\nb\rc", "b\rc\n", "d\n", false, not_found, false},
      {"same after rewrite", "a\r\n", "x\n", "x\r\n", false,
       "old_string and new_string are the same.", false},
      {"no rewrite in lf file", "a\nb\n", "a\r\nb", "c", false, not_found, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tools::edit_text(c.text, c.old_s, c.new_s, c.all);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().message);
    EXPECT_EQ(c.ok ? *got : got.error().message, c.expected);
  }
}

}  // namespace
