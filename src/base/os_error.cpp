#include "base/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace tarnix::base {

std::string os_error_text(int code) {
  // The standard library gives the system's own message, on every system.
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
  return os_error(errno);
}

}  // namespace tarnix::base
