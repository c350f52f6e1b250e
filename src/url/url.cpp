/*
 * Writes a parsed address back to text and works out its origin, effective port and extended forms
 * from the stored fields. href() joins path_string() with the other fields, and append_path()
 * extends that text and hands it to parse(), so its result goes through the same rules as other
 * input. origin() and same_origin() both rest on tuple_origin(), which gives nothing for schemes
 * without a comparable origin.
 */
#include "url/url.hpp"

#include <utility>

namespace tarnix::url {

namespace {

struct Origin {
  std::string scheme;
  Host host;
  std::optional<std::uint16_t> port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> tuple_origin(const Url& url) {
  if (url.scheme == "blob") {
    // A blob address carries the origin of the http(s) address inside it.
    auto inner = parse(url.path_string());
    // This test also bounds the recursion at one step: a blob address inside a blob address fails
    // it and has no tuple origin.
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
      return tuple_origin(*inner);
    }
    return std::nullopt;
  }
  if (url.scheme == "ftp" || url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
      url.scheme == "wss") {
    return Origin{url.scheme, url.host.value_or(Host{}), url.port};
  }
  return std::nullopt;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

std::string Url::path_string() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::host_string() const {
  return host ? host->serialize() : std::string();
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return port ? port : default_port(scheme);
}

std::string Url::href() const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += host->serialize();
    if (port) out += ':' + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "web+demo:/.//x" from reading back as an address with a host.
    out += "/.";
  }
  out += path_string();
  // Presence decides, not length: a query that is set but empty still writes "?", so "a:b?" and
  // "a:b" stay distinct.
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

std::string Url::origin() const {
  auto o = tuple_origin(*this);
  if (!o) return "null";
  std::string out = o->scheme + "://" + o->host.serialize();
  if (o->port) out += ':' + std::to_string(*o->port);
  return out;
}

bool same_origin(const Url& a, const Url& b) {
  auto oa = tuple_origin(a);
  auto ob = tuple_origin(b);
  // Two absent optionals would compare equal, so both are tested first; two file addresses are
  // therefore never of the same origin.
  return oa && ob && *oa == *ob;
}

Result<Url> resolve(const Url& base, std::string_view reference) {
  return parse(reference, &base);
}

Result<Url> append_path(const Url& base, std::string_view path) {
  if (base.has_opaque_path()) {
    return fail("Invalid URL: a path cannot be added to a \"" + base.scheme + ":\" address");
  }
  // The empty test must come first, since front() on an empty view is undefined.
  if (path.empty() || path.front() != '/')
    return fail("Invalid URL: the added path must start with \"/\"");
  Url stem = base;
  stem.query.reset();
  stem.fragment.reset();
  // The query and fragment are cleared before this, or the added path would land behind them.
  std::string text = stem.href();
  while (!text.empty() && text.back() == '/') text.pop_back();
  text += path;
  return parse(text);
}

}  // namespace tarnix::url
