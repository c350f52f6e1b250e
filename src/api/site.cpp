#include "api/site.hpp"

#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "url/url.hpp"

namespace tarnix::api {
namespace {

// C0 controls, spaces, DEL and C1 controls. The URL parser would silently
// drop tabs, line breaks and outer spaces (and encode inner ones), but the
// value is used as written, so such a value would name another address than
// the one checked, or none the HTTP client accepts.
bool has_control_characters_or_spaces(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (c <= 0x20 || c == 0x7f) return true;
    // U+0080..U+009F is encoded as C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < value.size()) {
      auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

std::string site_from_value(std::string_view value) {
  const std::string fallback(kDefaultSite);
  if (!base::is_valid_utf8(value) || has_control_characters_or_spaces(value)) return fallback;
  auto parsed = url::parse(value);
  if (!parsed) return fallback;
  bool accepted = false;
  if (parsed->scheme == "https") {
    accepted = true;
  } else if (parsed->scheme == "http" && parsed->host) {
    std::string host = parsed->host->serialize();
    accepted = host == "localhost" || host == "127.0.0.1";
  }
  if (!accepted) return fallback;
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return std::string(value);
}

std::string site_url() {
  const auto value = platform::environment_variable("TARNIX_SITE");
  if (!value) return std::string(kDefaultSite);
  return site_from_value(*value);
}

bool is_same_site(std::string_view a, std::string_view b) {
  auto ua = url::parse(a);
  auto ub = url::parse(b);
  if (!ua || !ub) return false;
  return url::same_origin(*ua, *ub);
}

}  // namespace tarnix::api
