#include <string>

#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include "platform/shared_library.hpp"
#include "platform/unicode.hpp"

namespace tarnix::platform {
namespace {

TEST(Unicode, LowerCaseByTheFullMapping) {
  struct Case {
    std::string text, lower;
  };
  const Case cases[] = {
      {"ABC def", "abc def"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
      {"STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // one letter becomes two
      {"\xCE\xA3\xCE\x91\xCE\xA3 \xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82 \xCF\x83"},  // final sigma
      {"a\xFF"
       "B\xC3",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"C:\\Users\\\xC3\x85SA", "c:\\users\\\xC3\xA5sa"},
      {"", ""},
      {std::string(5000, 'A'), std::string(5000, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_case(c.text), c.lower) << c.text;
}

// ICU is loaded at its first use; when it cannot be, the program ends as
// the system loader would have ended it at the start. The death test runs in
// a fresh process, where ICU was not loaded yet.
TEST(UnicodeDeathTest, MissingLibraryEndsWithTheLoadersText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        redirect_library_for_testing("libicuuc.so." U_ICU_VERSION_SHORT,
                                     "/nonexistent/libicuuc.so." U_ICU_VERSION_SHORT);
        lower_case("A");
      },
      testing::ExitedWithCode(127),
      ": error while loading shared libraries: /nonexistent/libicuuc\\.so\\.[0-9]+: cannot open "
      "shared object file: No such file or directory\n$");
}

}  // namespace
}  // namespace tarnix::platform
