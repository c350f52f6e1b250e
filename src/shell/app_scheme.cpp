/*
 * Answers requests for the embedded front end and sorts navigations. A request passes through
 * address check, table lookup and decompression, and a failure at any of these ends in the same
 * 404 answer.
 */
#include "shell/app_scheme.hpp"

#include <optional>

#include "url/url.hpp"

namespace tarnix::shell {

SchemeResponse answer_scheme_request(const AppContext& context, std::string_view address) {
  auto parsed = url::parse(address);
  const AssetRecord* record = nullptr;
  // Stays empty for a foreign address; it is read again only once a body exists, which implies a
  // record was found.
  std::string path;
  if (parsed && parsed->scheme == kAppScheme && parsed->host_string() == kAppHost &&
      !parsed->port) {
    path = parsed->path_string();
    record = find_asset(*context.assets, path);
  }
  std::optional<std::string> body;
  if (record != nullptr) {
    if (auto bytes = decompress_asset(*record)) body = std::move(*bytes);
  }
  SchemeResponse out;
  out.headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
  if (!body) {
    out.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return out;
  }
  out.status = 200;
  out.headers.emplace_back("Content-Type", std::string(content_type_for(path)));
  if (is_html_path(path)) {
    out.headers.emplace_back("Content-Security-Policy",
                             csp_for_page(context.config->csp, *context.assets, path));
  }
  out.body = std::move(*body);
  return out;
}

Navigation decide_navigation(std::string_view target, bool in_window, bool clicked) {
  const bool own = is_app_page(target);
  // An own page asked for in a new window falls through and is refused, even when clicked.
  if (in_window && own) return Navigation::load;
  return clicked && !own ? Navigation::open_outside : Navigation::refuse;
}

}  // namespace tarnix::shell
