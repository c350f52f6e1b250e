#pragma once
// Operating-system failures as person-facing text:
// "{system message} (os error {code})".

#include <string>

#include "base/error.hpp"

namespace tarnix::base {

// The system's message for `code` (no trailing line break), then
// " (os error {code})".
std::string os_error_text(int code);

// An Error whose message is os_error_text(code).
Error os_error(int code);

// os_error(errno), read at the call.
Error last_os_error();

}  // namespace tarnix::base

namespace tarnix {
using base::last_os_error;
using base::os_error;
using base::os_error_text;
}  // namespace tarnix
