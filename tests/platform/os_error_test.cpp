/*
 * Checks that an errno value, the current errno and a std::error_code all give the same form of
 * text.
 */
#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarnix::platform {
namespace {

TEST(OsError, SystemMessageThenTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  errno = EACCES;
  const Error e = last_os_error();
  EXPECT_EQ(e.message, "Permission denied (os error 13)");
  // make_error_code puts an errc in the generic category, while the next check uses the system
  // category; both must read alike.
  EXPECT_EQ(error_code_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_code_text(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
}

}  // namespace
}  // namespace tarnix::platform
