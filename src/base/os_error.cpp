#include "base/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarnix::base {
namespace {

// strerror_r has two forms: the GNU one returns the text, the POSIX one
// fills the buffer and returns a status.
[[maybe_unused]] const char* message_from(char* returned, const char*) {
  return returned;
}
[[maybe_unused]] const char* message_from(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* text = message_from(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string_view message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  if (message.empty()) return fmt::format("Unknown error {0} (os error {0})", code);
  return fmt::format("{} (os error {})", message, code);
}

Error os_error(int code) {
  return Error(os_error_text(code));
}

Error last_os_error() {
  return os_error(errno);
}

}  // namespace tarnix::base
