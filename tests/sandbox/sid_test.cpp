#include <gtest/gtest.h>

#include "platform/system_rules.hpp"
#include "sandbox/prepare.hpp"

namespace tarnix::sandbox {
namespace {

TEST(ProjectSid, HashOfThePathText) {
  EXPECT_EQ(project_sid("abc"), "S-1-5-21-3205920954-3939434895-3728752961-589475421");
  // A Windows path ignores letter case; a POSIX path is hashed as spelled.
  EXPECT_EQ(project_sid("ABC", PathStyle::windows), project_sid("abc"));
  EXPECT_NE(project_sid("/src/App"), project_sid("/src/app"));
  EXPECT_EQ(project_sid("C:\\Work\\App", PathStyle::windows),
            project_sid("c:\\work\\app", PathStyle::windows));
  EXPECT_NE(project_sid("C:\\Work\\App\\", PathStyle::windows),
            project_sid("C:\\Work\\App", PathStyle::windows));
  EXPECT_NE(project_sid("C:/Work/App", PathStyle::windows),
            project_sid("C:\\Work\\App", PathStyle::windows));
  // Full mapping: U+0130 becomes "i" and a combining dot, not a plain "i".
  const auto path = [](std::string_view text) { return platform::text_path(text); };
  EXPECT_NE(project_sid(path("\xC4\xB0"), PathStyle::windows), project_sid("i"));
  EXPECT_EQ(project_sid(path("\xC4\xB0"), PathStyle::windows), project_sid(path("i\xCC\x87")));
  // Bytes that are not UTF-8 count as U+FFFD.
  EXPECT_EQ(project_sid(path("a\xFF")), project_sid(path("a\xEF\xBF\xBD")));
  // The path's own text is hashed: a non-ASCII letter compares without case.
  EXPECT_EQ(
      project_sid(path("C:\\Users\\JOS\xC3\x89\\\xE6\x97\xA5\xE6\x9C\xAC"), PathStyle::windows),
      project_sid(path("c:\\users\\jos\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC"), PathStyle::windows));
}

TEST(UnsafeSandboxRoot, WindowsPaths) {
  struct Case {
    const char* folder;
    std::optional<std::string_view> profile;
    bool unsafe;
  };
  const std::optional<std::string_view> u1 = "c:\\users\\u1\\";
  const Case cases[] = {
      {"C:\\", u1, true},
      {"C:\\Users\\U1", u1, true},
      {"C:/Users/U1/", u1, true},
      {"C:\\Users", u1, true},  // holds the profile
      {"C:\\Users\\U1\\src", u1, false},
      {"C:\\Users\\U2", u1, false},
      {"D:\\Users\\U1", u1, false},
      {"\\\\server\\share", u1, true},
      {"\\\\server\\share\\", u1, true},
      {"\\\\server\\share\\work", u1, false},
      {"C:\\", std::nullopt, true},
      {"C:\\Users\\U1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_unsafe_sandbox_root(c.folder, c.profile, PathStyle::windows), c.unsafe)
        << c.folder;
  }
}

TEST(UnsafeSandboxRoot, PosixPaths) {
  EXPECT_TRUE(is_unsafe_sandbox_root("/", "/home/u1"));
  EXPECT_TRUE(is_unsafe_sandbox_root("/home/u1/", "/home/u1"));
  EXPECT_TRUE(is_unsafe_sandbox_root("/home", "/home/u1"));
  EXPECT_FALSE(is_unsafe_sandbox_root("/home/u1/src", "/home/u1"));
  EXPECT_FALSE(is_unsafe_sandbox_root("/home/u1\\src", "/home/u1"));
  EXPECT_FALSE(is_unsafe_sandbox_root("/srv/app", std::nullopt));
}

}  // namespace
}  // namespace tarnix::sandbox
