/*
 * Decides from a host's text whether it names this computer or a private network. The text loses
 * its brackets and upper case, is tested as a name, and only then is parsed as an address, whose
 * stored type picks the IPv4 or IPv6 test.
 */
#include "tools/local_address.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>

#include "platform/resolve.hpp"

namespace tarnix::tools {

bool is_private_address(std::array<std::uint8_t, 4> a) {
  const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) |
                          (std::uint32_t{a[2]} << 8) | std::uint32_t{a[3]};
  auto in = [v](std::uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
         in(0xA9FE0000, 16) || in(0x64400000, 10) || v == 0 || v == 0xFFFFFFFF;
}

bool is_private_address(const std::array<std::uint8_t, 16>& a) {
  const bool first_ten_zero = std::all_of(a.begin(), a.begin() + 10, [](auto b) { return b == 0; });
  if (first_ten_zero && a[10] == 0 && a[11] == 0 &&
      std::all_of(a.begin() + 12, a.begin() + 15, [](auto b) { return b == 0; }) && a[15] <= 1) {
    return true;  // :: and ::1
  }
  if ((a[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;  // fe80::/10
  if (first_ten_zero && a[10] == 0xFF && a[11] == 0xFF) {  // ::ffff:a.b.c.d
    return is_private_address(std::array<std::uint8_t, 4>{a[12], a[13], a[14], a[15]});
  }
  return false;
}

bool is_local_host(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  std::string name(host);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local") ||
      name.ends_with(".internal")) {
    return true;
  }
  if (name.find_first_of(".:") == std::string::npos) return true;
  auto address = platform::parse_ip_address(name);
  // A dotted name that is no address counts as not local.
  if (!address) return false;
  return std::visit([](const auto& a) { return is_private_address(a); }, *address);
}

}  // namespace tarnix::tools
