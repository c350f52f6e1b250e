/*
 * Turns errno values and error codes into messages that carry their number, such as "No such file
 * or directory (os error 2)" for ENOENT.
 */
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace tarnix::platform {

std::string os_error_text(int code) {
  std::string message = std::system_category().message(code);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  if (message.empty()) return fmt::format("Unknown error {0} (os error {0})", code);
  return fmt::format("{} (os error {})", message, code);
}

Error os_error(int code) {
  return Error::from_text(os_error_text(code));
}

Error last_os_error() {
  // Reads errno as it is now, so call this before anything else that may change it.
  return os_error(errno);
}

// The system and generic categories share errno's numbers here.
std::string error_code_text(const std::error_code& ec) {
  // Codes of other categories keep their own message, since their numbers are not errno values.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

}  // namespace tarnix::platform
