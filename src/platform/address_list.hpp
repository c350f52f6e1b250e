#pragma once
// The addresses of a name look-up's answer, as both systems' look-ups give
// it: a list of address records (addrinfo, ADDRINFOW). Included by the
// systems' own files after their socket headers.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/error.hpp"
#include "platform/resolve.hpp"

namespace tarnix::platform {

// Every IPv4 and IPv6 address of the list once, in the list's order; "no
// addresses found" when it holds none.
template <class Record>
Result<std::vector<IpAddress>> distinct_addresses(const Record* first) {
  std::vector<IpAddress> out;
  for (const Record* a = first; a != nullptr; a = a->ai_next) {
    IpAddress address;
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      std::array<std::uint8_t, 4> v4{};
      std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
      address = v4;
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      std::array<std::uint8_t, 16> v6{};
      std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
      address = v6;
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  if (out.empty()) return fail("no addresses found");
  return out;
}

}  // namespace tarnix::platform
