#pragma once
// The application's own pages: their addresses, what the window may load,
// and the answers of the application's scheme, built from the asset table.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_context.hpp"

namespace tarnix::shell {

// The answer to a request of the application's scheme.
struct SchemeResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The embedded file the address names, decompressed, with its content type
// and, for a page, the content security policy; 404 with an empty body for
// any other address. Never cached, never sniffed.
SchemeResponse answer_scheme_request(const AppContext& context, std::string_view address);

// What the window does with a navigation to `target`.
enum class Navigation : unsigned char {
  load,          // an application page, in the window itself
  refuse,        // nothing happens
  open_outside,  // a link the person clicked: the system's handler opens it
};
// `in_window` is false for a request to open a new window; `clicked` tells a
// link the person followed from a page's own navigation.
Navigation decide_navigation(std::string_view target, bool in_window, bool clicked);

}  // namespace tarnix::shell
