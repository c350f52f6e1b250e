#include "platform/resolve.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"

namespace tarnix::platform {

Result<std::vector<IpAddress>> resolve_host(const std::string& name, std::uint16_t port) {
  if (name.find('\0') != std::string::npos) return fail("the host name holds a NUL character");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return std::unexpected(last_os_error());
    return fail(::gai_strerror(rc));
  }
  std::vector<IpAddress> out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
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
  ::freeaddrinfo(found);
  if (out.empty()) return fail("no addresses found");
  return out;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string name(text);
  std::array<std::uint8_t, 4> v4{};
  if (::inet_pton(AF_INET, name.c_str(), v4.data()) == 1) return IpAddress(v4);
  std::array<std::uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, name.c_str(), v6.data()) == 1) return IpAddress(v6);
  return std::nullopt;
}

}  // namespace tarnix::platform
