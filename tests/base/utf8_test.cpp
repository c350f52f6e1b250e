#include "base/utf8.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace tarnix::base {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct DecodeCase {
  const char* name;
  std::string input;
  bool valid;
  std::string lossy;
  std::size_t chars;
};

TEST(Utf8, ValidateDecodeAndCount) {
  const DecodeCase cases[] = {
      {"empty", "", true, "", 0},
      {"ascii with nul", std::string("a\0b", 3), true, std::string("a\0b", 3), 3},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
      {"highest scalar and noncharacter", "\xF4\x8F\xBF\xBF\xEF\xBF\xBF", true,
       "\xF4\x8F\xBF\xBF\xEF\xBF\xBF", 2},
      {"overlong two byte", "\xC0\xAF", false, R + R, 2},
      {"overlong three byte", "\xE0\x80\xAF", false, R + R + R, 3},
      {"overlong four byte", "\xF0\x80\x80\xAF", false, R + R + R + R, 4},
      {"surrogate", "\xED\xA0\x80", false, R + R + R, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R, 4},
      {"invalid lead bytes", "\xF5\xFF\xFE", false, R + R + R, 3},
      {"stray continuation", "a\x80z", false, "a" + R + "z", 3},
      {"truncated four byte at end", "x\xF0\x9F\x98", false, "x" + R, 2},
      {"truncated three byte before ascii",
       "\xE2\x82"
       "A",
       false, R + "A", 2},
      // The standard's example of maximal-subpart replacement.
      {"maximal subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       "a" + R + R + R + "b" + R + "c" + R + R + "d", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    EXPECT_EQ(decode_lossy(c.input), c.lossy);
    EXPECT_EQ(char_count(c.input), c.chars);
  }
}

struct CutCase {
  std::string input;
  std::size_t limit;
  std::string expected;
};

TEST(Utf8, CutBytesEndsAtACharacterBoundary) {
  const CutCase cases[] = {
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC", 1, ""},
      {"\xE2\x82\xAC", 2, ""},
      {"\xF0\x9F\x98\x80x", 3, ""},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"\x80\x80\x80", 2, "\x80\x80"},  // stray bytes stand alone
      {"\xE2\x82"
       "A",
       1, ""},  // an incomplete sequence is not split either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " / " + std::to_string(c.limit));
    EXPECT_EQ(cut_bytes(c.input, c.limit), c.expected);
  }
}

TEST(Utf8, CutCharsCountsScalarValues) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const CutCase cases[] = {
      {text, 0, ""},   {text, 1, "a"},   {text, 3, "a\xC3\xA9\xE2\x82\xAC"},
      {text, 4, text}, {text, 99, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(cut_chars(c.input, c.limit), c.expected);
  }
}

TEST(Utf8, KeepTailStartsAtACharacterBoundary) {
  const std::string m(kEarlierOutputRemoved);
  EXPECT_EQ(m, "[earlier output removed]\n");
  const CutCase cases[] = {
      {"hello", 5, "hello"},
      {"", 0, ""},
      {"hello", 3, m + "llo"},
      {"hello", 0, m},
      {"a\xE2\x82\xAC"
       "b",
       3, m + "b"},  // would start inside the euro sign
      {"a\xE2\x82\xAC"
       "b",
       4,
       m + "\xE2\x82\xAC"
           "b"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, m + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " / " + std::to_string(c.limit));
    EXPECT_EQ(keep_tail(c.input, c.limit), c.expected);
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  x y \n", "x y"},
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},                          // U+3000
      {"\xC2\xA0\xE2\x80\xA8x\xE2\x80\xA9\xC2\x85", "x"},          // A0 2028 2029 85
      {"\xE1\x9A\x80\xE2\x81\x9F\xE2\x80\xAFx\xE2\x80\x8A", "x"},  // 1680 205F 202F 200A
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // 200B, FEFF are not
      {" \xC2", "\xC2"},                                           // invalid tail kept
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(trim(input), expected);
  }
}

TEST(Utf8, WhiteSpaceTableMatchesTheUnicodeProperty) {
  int count = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(static_cast<char32_t>(c)), u_isUWhiteSpace(c) != 0) << std::hex << c;
    count += u_isUWhiteSpace(c) != 0;
  }
  EXPECT_EQ(count, 25);
}

}  // namespace
}  // namespace tarnix::base
