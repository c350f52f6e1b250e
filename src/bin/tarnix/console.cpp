#include "bin/tarnix/console.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"

namespace tarnix::cli {
namespace {

Result<void> write_fd(int fd, std::string_view text, std::string_view stream) {
  platform::Fd out(fd);
  auto written = out.write_all(text);
  out.release();  // the process's own stream stays open
  if (!written) {
    return fail(fmt::format("Could not write to the {}: {}", stream, written.error().message));
  }
  return {};
}

}  // namespace

Result<void> write_stdout(std::string_view text) {
  return write_fd(1, text, "standard output");
}

Result<void> write_stderr(std::string_view text) {
  return write_fd(2, text, "standard error");
}

std::string strip_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n') continue;
    if (byte == 0x7f) continue;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

}  // namespace tarnix::cli
