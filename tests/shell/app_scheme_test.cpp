/*
 * Checks how a request on the application's own scheme is answered and where a navigation may go.
 * Answers are built from a context holding the configuration and the packed test assets, so no
 * window is needed; navigation is decided from the address and two flags alone.
 */
#include "shell/app_scheme.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnix {
extern const shell::AssetTable shell_test_assets;
}  // namespace tarnix

namespace tarnix::shell {
namespace {

// Returns "(none)" for an absent header, so absence can be asserted with the same equality check
// as a value. Names are compared with their exact case, and the first match wins.
std::string header(const SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "(none)";
}

TEST(AppScheme, ServesEmbeddedFilesWithTheirTypeAndPagesWithTheirPolicy) {
  AppContext context{&app_config(), &shell_test_assets, nullptr};
  const SchemeResponse page = answer_scheme_request(context, app_url("index.html"));
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(page.body.empty());
  EXPECT_EQ(header(page, "Content-Type"), content_type_for("/index.html"));
  // Only the use of csp_for_page() for this path is checked here; what that function produces is
  // pinned in the asset tests.
  EXPECT_EQ(header(page, "Content-Security-Policy"),
            csp_for_page(app_config().csp, shell_test_assets, "/index.html"));
  EXPECT_EQ(header(page, "Cache-Control"), "no-store");
  EXPECT_EQ(header(page, "X-Content-Type-Options"), "nosniff");

  // A missing file, a foreign host, a foreign port and unreadable text all get the same empty 404,
  // which carries no policy.
  for (const std::string& address :
       {app_url("no-such-file.js"), std::string("tarnix://elsewhere/index.html"),
        std::string("tarnix://localhost:8080/index.html"), std::string("not an address")}) {
    const SchemeResponse missing = answer_scheme_request(context, address);
    EXPECT_EQ(missing.status, 404) << address;
    EXPECT_TRUE(missing.body.empty()) << address;
    EXPECT_EQ(header(missing, "Content-Type"), "text/plain; charset=utf-8") << address;
    EXPECT_EQ(header(missing, "Content-Security-Policy"), "(none)") << address;
  }
}

TEST(AppScheme, OnlyOwnPagesLoadInTheWindowAndOnlyClickedLinksLeaveIt) {
  struct Case {
    const char* target;
    bool in_window;
    bool clicked;
    Navigation expected;
  };
  // An own page loads in the window whether clicked or not, but is refused outside it. A foreign
  // address never loads in the window: a click hands it outside, and without a click it is
  // refused. The own scheme with a port counts as foreign.
  for (const Case& c : {
           Case{"tarnix://localhost/index.html", true, false, Navigation::load},
           Case{"tarnix://localhost/index.html", true, true, Navigation::load},
           Case{"tarnix://localhost/index.html", false, true, Navigation::refuse},
           Case{"https://example.org/", true, true, Navigation::open_outside},
           Case{"https://example.org/", false, true, Navigation::open_outside},
           Case{"https://example.org/", true, false, Navigation::refuse},
           Case{"tarnix://localhost:1/index.html", true, false, Navigation::refuse},
       }) {
    EXPECT_EQ(decide_navigation(c.target, c.in_window, c.clicked), c.expected)
        << c.target << " " << c.in_window << c.clicked;
  }
}

}  // namespace
}  // namespace tarnix::shell
