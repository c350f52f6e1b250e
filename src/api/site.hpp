#pragma once
// The base address of the model service and the same-site test.

#include <string>
#include <string_view>

namespace tarnix::api {

// The maker's site, used when TARNIX_SITE is unset or not acceptable.
inline constexpr std::string_view kDefaultSite = "https://osprel.com";

// TARNIX_SITE when it is valid UTF-8 without control characters or spaces,
// parses as an absolute URL, and is https (any host) or http on exactly
// localhost or 127.0.0.1; returned as written with every trailing "/"
// removed. Otherwise kDefaultSite. Read from the environment on every call.
std::string site_url();

// The acceptance rule of site_url applied to one value; the value to use, or
// kDefaultSite.
std::string site_from_value(std::string_view value);

// True when both parse as absolute URLs with equal origins (scheme, host
// after normalisation, port with defaults filled in).
bool is_same_site(std::string_view a, std::string_view b);

}  // namespace tarnix::api
