#pragma once
// Hosts of web addresses: domains (through UTS #46 domain-to-ASCII), IPv4
// and IPv6 addresses, the opaque hosts of non-special schemes, and the empty
// host.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnix::url {

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

struct Host {
  HostKind kind = HostKind::empty;
  std::string name;                     // domain (ASCII, lower-case) or opaque host text
  std::uint32_t ipv4 = 0;               // for HostKind::ipv4
  std::array<std::uint16_t, 8> ipv6{};  // for HostKind::ipv6, most significant piece first

  // The host as written in an address: dotted decimal, [compressed IPv6], or the name.
  std::string serialize() const;

  bool operator==(const Host&) const = default;
};

// Whether a host is opaque: that of a non-special scheme, kept
// percent-encoded rather than treated as a domain.
enum class Opaque : bool { No, Yes };

// Parses the host part of an address.
Result<Host> parse_host(std::string_view input, Opaque opaque);

// UTS #46 ToASCII with the options web addresses use (no hyphen, STD3 or
// length checks; bidi and joiner checks on; non-transitional). An ASCII
// domain without "xn--" labels, or one that does not convert, is kept,
// lower-cased.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tarnix::url
