// The client when libcurl cannot be loaded. The library is loaded once per
// process, so each case runs in a fresh child that the loader is pointed
// elsewhere in; the real library is exercised by every test that sends a
// request.

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "http/http_client.hpp"
#include "platform/shared_library.hpp"

namespace {

constexpr std::string_view kNotSetUp = "The HTTP client could not be set up: ";

TEST(HttpClientWithoutLibcurl, EveryRequestFailsNamingTheLibraryAndTheReason) {
  struct Case {
    const char* library;  // loaded in place of libcurl
    const char* reason;   // what the failure must say
  };
  const Case cases[] = {
      {"libtarnix-test-missing.so.0",
       "libtarnix-test-missing.so.0: cannot open shared object file"},
      // A library that loads but lacks the functions.
      {"libm.so.6", "libm.so.6: undefined symbol: curl_global_init"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          tarnix::platform::redirect_library_for_testing(std::string(tarnix::http::kLibcurl),
                                                         c.library);
          auto client = tarnix::http::new_api_http_client();
          tarnix::http::HttpRequest request;
          request.url = "http://127.0.0.1:9/";
          bool ok = true;
          // The second request meets the failure the first one recorded.
          for (int i = 0; i < 2; ++i) {
            auto reply = client->send(request);
            fprintf(stderr, "%s\n", reply.error.c_str());
            ok = ok && reply.outcome == tarnix::http::HttpOutcome::send_failed &&
                 reply.error.starts_with(kNotSetUp) && reply.status == 0;
          }
          ::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), c.reason);
  }
}

}  // namespace
