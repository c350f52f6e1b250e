/*
 * Turns host names into addresses through the system resolver, and address literals into addresses
 * without any lookup.
 */
#include "platform/resolve.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/address_list.hpp"
#include "platform/os_error.hpp"

namespace tarnix::platform {

Result<std::vector<IpAddress>> resolve_host(const std::string& name, std::uint16_t port) {
  // c_str() would end at the NUL, and a different, shorter name would be looked up.
  if (name.find('\0') != std::string::npos) return fail("the host name holds a NUL character");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type is asked for, since otherwise each address would be listed once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // Only for EAI_SYSTEM does errno hold the cause; other codes have their own texts.
    if (rc == EAI_SYSTEM) return std::unexpected(last_os_error());
    return fail(::gai_strerror(rc));
  }
  auto addresses = distinct_addresses(found);
  ::freeaddrinfo(found);
  return addresses;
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
