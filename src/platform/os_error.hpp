#pragma once
// Operating-system failures as person-facing text:
// "{system message} (os error {code})", the message as the system gives it
// in its own language, as UTF-8.

#include <string>
#include <system_error>

#include "base/error.hpp"

namespace tarnix::platform {

// The system's message for `code` (errno on Linux, a system error code on
// Windows), without a trailing line break, then " (os error {code})".
std::string os_error_text(int code);

// An Error whose message is os_error_text(code).
Error os_error(int code);

// os_error of the calling thread's last system error (errno on Linux, the
// thread's last error on Windows), read at the call.
Error last_os_error();

// The text of a standard library error code: os_error_text for the system's
// codes, the category's own message else, with the code after it.
std::string error_code_text(const std::error_code& ec);

}  // namespace tarnix::platform

namespace tarnix {
using platform::error_code_text;
using platform::last_os_error;
using platform::os_error;
using platform::os_error_text;
}  // namespace tarnix
