#pragma once
// Which web hosts point at this computer or the local network.

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnix::tools {

// An IPv4 address (most significant byte first) or an IPv6 address.
bool is_private_address(std::array<std::uint8_t, 4> ipv4);
bool is_private_address(const std::array<std::uint8_t, 16>& ipv6);

// True for localhost and the .localhost, .local and .internal names, for a
// bare computer name (no "." and no ":", the empty text too), and for a
// private IPv4 or IPv6 address written in its standard text form. Brackets
// around the text are ignored.
bool is_local_host(std::string_view host);

}  // namespace tarnix::tools
