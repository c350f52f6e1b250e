/*
 * Turns host names into addresses through the system resolver, and literal address text into the
 * same address type without a look-up. Only the look-up goes through the shared one-time Winsock
 * start.
 */
#include "platform/resolve.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/address_list.hpp"
#include "platform/windows/win_support.hpp"

namespace tarnix::platform {
namespace {

// Winsock is set up once per process, before the first look-up.
Result<void> winsock() {
  // A static's initializer runs once even with several threads arriving together. Its result is
  // kept, so a failed start is reported again on each later call.
  static const int rc = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0) return fail(win::error(static_cast<DWORD>(rc)));
  return {};
}

}  // namespace

Result<std::vector<IpAddress>> resolve_host(const std::string& name, std::uint16_t port) {
  // c_str() would end the name at the NUL, and a different host would be looked up.
  if (name.find('\0') != std::string::npos) return fail("the host name holds a NUL character");
  TRY(winsock());
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type keeps an address from being returned once per type.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const std::wstring service = std::to_wstring(port);
  const int rc = ::GetAddrInfoW(win::wide(name).c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return fail(win::error(static_cast<DWORD>(rc)));
  auto addresses = distinct_addresses(found);
  ::FreeAddrInfoW(found);
  return addresses;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring name = win::wide(text);
  std::array<std::uint8_t, 4> v4{};
  if (::InetPtonW(AF_INET, name.c_str(), v4.data()) == 1) return IpAddress(v4);
  std::array<std::uint8_t, 16> v6{};
  if (::InetPtonW(AF_INET6, name.c_str(), v6.data()) == 1) return IpAddress(v6);
  return std::nullopt;
}

}  // namespace tarnix::platform
