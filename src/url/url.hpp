#pragma once
// Web addresses parsed and written back by the rules of the URL standard:
// the special schemes http, https, ws, wss, ftp and file with their default
// ports, and every other scheme with an opaque host and, without "//", an
// opaque path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "url/host.hpp"
#include "url/percent.hpp"

namespace tarnix::url {

struct Url {
  std::string scheme;  // lower-case, without ":"
  std::string username;
  std::string password;
  std::optional<Host> host;                // absent for addresses such as "mailto:x"
  std::optional<std::uint16_t> port;       // absent when omitted or equal to the default
  std::vector<std::string> path;           // segments, when the path is not opaque
  std::optional<std::string> opaque_path;  // set instead of `path` for "mailto:x" style addresses
  std::optional<std::string> query;        // without "?"
  std::optional<std::string> fragment;     // without "#"

  bool is_special() const;
  bool has_opaque_path() const { return opaque_path.has_value(); }

  // The whole address in normal form.
  std::string href() const;
  // scheme://host[:port], or "null" for an opaque origin (file, opaque schemes).
  std::string origin() const;
  // The host as written in the address ("[::1]" for IPv6); empty when there is none.
  std::string host_string() const;
  // The path as written in the address.
  std::string path_string() const;
  // The explicit port, else the scheme's default port, else none.
  std::optional<std::uint16_t> port_or_default() const;

  bool operator==(const Url&) const = default;
};

// Parses `input` as an address, resolved against `base` when one is given
// (relative references need a base). Errors read "Invalid URL: ...".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Resolves a reference (absolute, or relative such as "../b" or "/x") against `base`.
Result<Url> resolve(const Url& base, std::string_view reference);

// Appends `path` (which starts with "/" and may carry "?query") to the path of
// `base`, whose trailing "/" is dropped first: "https://h/api" and "/v1/models"
// give "https://h/api/v1/models". The base's query and fragment are not kept.
Result<Url> append_path(const Url& base, std::string_view path);

// True when both addresses have the same tuple origin (scheme, host, port with
// defaults filled in). Opaque origins equal nothing, not even themselves.
bool same_origin(const Url& a, const Url& b);

bool is_special_scheme(std::string_view scheme);
// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace tarnix::url
