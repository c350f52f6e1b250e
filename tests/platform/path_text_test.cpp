#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/folder_listing.hpp"
#include "platform/sandbox.hpp"
#include "platform/system_rules.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::platform {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string_view text;
  // The UTF-16 a Windows path holds for the text.
  std::u16string_view utf16;
  // The text of that path again: the text itself when it is valid UTF-8.
  std::string_view again;
};

// Both directions on each system. On Linux both are the bytes as they are; on
// Windows the text is read as UTF-8, each bad sequence becoming U+FFFD.
TEST(PathText, TextToPathAndBack) {
  const Case cases[] = {
      {"plain.txt", u"plain.txt", "plain.txt"},
      {"Jos\xC3\xA9", u"Jos\u00E9", "Jos\xC3\xA9"},
      {"C:\\t\xC3\xA4rnix-\xE6\x97\xA5\xE6\x9C\xAC\\a.txt", u"C:\\t\u00E4rnix-\u65E5\u672C\\a.txt",
       "C:\\t\xC3\xA4rnix-\xE6\x97\xA5\xE6\x9C\xAC\\a.txt"},
      // Outside the Basic Multilingual Plane: a surrogate pair in UTF-16.
      {"\xF0\x9F\x98\x80.md", u"\U0001F600.md", "\xF0\x9F\x98\x80.md"},
      {"", u"", ""},
      // Not UTF-8: a byte that never starts a sequence, and a lone
      // continuation byte.
      {"a\xFF"
       "b",
       u"a\uFFFDb",
       "a\xEF\xBF\xBD"
       "b"},
      {"\x80z", u"\uFFFDz", "\xEF\xBF\xBDz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const fs::path path = text_path(c.text);
    if constexpr (kWindowsPaths) {
      EXPECT_EQ(path.u16string(), c.utf16);
      EXPECT_EQ(path_text(path), c.again);
    } else {
      EXPECT_EQ(path.native(), c.text);
      EXPECT_EQ(path_text(path), c.text);
    }
  }
}

// Text that is not valid UTF-8 never makes the conversion fail, and a
// path's text on Windows is always valid UTF-8, whatever the bytes were.
TEST(PathText, BadSequencesNeverThrow) {
  for (std::string_view text :
       {"\xE6\x97", "\xC0\xAF", "\xED\xA0\x80", "x\xF4\x90\x80\x80y", "\xF0\x9F\x98", "\xFE\xFF"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    const fs::path path = text_path(text);
    if constexpr (kWindowsPaths) {
      EXPECT_TRUE(base::is_valid_utf8(path_text(path)));
      EXPECT_NE(path_text(path).find("\xEF\xBF\xBD"), std::string::npos);
    } else {
      EXPECT_EQ(path_text(path), text);
    }
  }
}

// A Windows name may hold a lone surrogate, which no UTF-8 can spell: its
// text has U+FFFD in its place rather than failing.
TEST(PathText, LoneSurrogateOfAWindowsName) {
  if constexpr (!kWindowsPaths) GTEST_SKIP() << "Windows names only";
  const std::wstring name =
      L"a\xD800"
      L"b\xDC00";
  EXPECT_EQ(path_text(fs::path(name)),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

// A file named with non-ASCII text is made, listed and read under that
// text: the listing gives back the same UTF-8.
TEST(PathText, NonAsciiNamesThroughTheFileSystem) {
  testing::TempDir tmp;
  const std::string folder = "t\xC3\xA4rnix-\xE6\x97\xA5\xE6\x9C\xAC";
  const std::string file = "\xF0\x9F\x98\x80 Jos\xC3\xA9.txt";
  const fs::path inner = tmp.path() / text_path(folder);
  fs::create_directory(inner);
  ASSERT_TRUE(write_file_atomic(inner / text_path(file), "content", 0600));

  auto listed = list_folder(inner);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed->front().name, file);
  EXPECT_EQ(read_file(text_path(path_text(inner) + "/" + file)), "content");
  EXPECT_EQ(path_text(inner.filename()), folder);
}

// The sandbox policy carries paths as text to the launcher: non-ASCII names
// come back as the same paths.
TEST(PathText, SandboxPolicyKeepsNonAsciiPaths) {
  const SandboxPolicy policy{"S-1-5-21-1-2-3-4",
                             {text_path("C:\\Users\\Jos\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC")},
                             {text_path("C:\\p\\\xF0\x9F\x98\x80")},
                             {text_path("C:\\t\xC3\xA4rnix\\.git")}};
  auto back = decode_sandbox_policy(encode_sandbox_policy(policy));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, policy);
}

}  // namespace
}  // namespace tarnix::platform
