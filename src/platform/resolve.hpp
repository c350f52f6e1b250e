#pragma once
// Host-name resolution to the addresses a TCP connection could be made to.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace tarnix::platform {

// An IPv4 or an IPv6 address, most significant byte first.
using IpAddress = std::variant<std::array<std::uint8_t, 4>, std::array<std::uint8_t, 16>>;

// Every IPv4 and IPv6 address that `name` (a host name or an address written
// as text, without brackets) resolves to for a stream connection to `port`,
// in the resolver's order and without repeats. Blocks; the error is the
// resolver's text. A name that resolves to nothing is an error too.
Result<std::vector<IpAddress>> resolve_host(const std::string& name, std::uint16_t port);

// The address that `text` writes as a whole: IPv4 in dotted decimal form, or
// IPv6 in its standard text form (without brackets); nothing otherwise.
std::optional<IpAddress> parse_ip_address(std::string_view text);

}  // namespace tarnix::platform
