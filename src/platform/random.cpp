// Random ids on top of each system's random source.

#include "platform/random.hpp"

#include <array>

namespace tarnix::platform {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  random_bytes(std::as_writable_bytes(std::span<char>(out)));
  return out;
}

std::string uuid_v4_hex() {
  std::array<std::byte, 16> b{};
  random_bytes(b);
  b[6] = (b[6] & std::byte{0x0F}) | std::byte{0x40};  // version 4
  b[8] = (b[8] & std::byte{0x3F}) | std::byte{0x80};  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::byte x : b) {
    const auto v = std::to_integer<unsigned>(x);
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 0x0F]);
  }
  return out;
}

}  // namespace tarnix::platform
