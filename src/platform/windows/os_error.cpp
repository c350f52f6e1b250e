#include "platform/os_error.hpp"

#include <fmt/format.h>

#include "platform/windows/win_support.hpp"

namespace tarnix::platform {

// FormatMessageW's text, so that a message in the system's language reaches
// the person as UTF-8 whatever the code page (the standard library's message
// comes through the code page).
std::string os_error_text(int code) {
  return win::error_text(static_cast<DWORD>(code));
}

Error os_error(int code) {
  return win::error(static_cast<DWORD>(code));
}

Error last_os_error() {
  return win::last_error();
}

std::string error_code_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return os_error_text(ec.value());
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

}  // namespace tarnix::platform
