// Error records, the retry-after header, the site address and the same-site test.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/api_error.hpp"
#include "api/site.hpp"
#include "platform/environment.hpp"

namespace tarnix::api {
namespace {

// Runs tables of inputs through the functions that turn a service reply into an error record, read
// the retry time, choose the site address and compare two addresses by origin. Error parsing takes
// each field from the JSON body where it is usable and otherwise derives it from the status. The
// site tests cover both the plain function on a value and the one that reads the environment.
// Apart from that variable the tests share no state.
TEST(ParseApiError, BodyWinsOverFallbacks) {
  struct Case {
    uint16_t status;
    std::string body;
    std::string code;
    std::string message;
    bool retryable;
  };
  // Each field falls back by itself: the 502 body gives just retryable, so code and message still
  // come from the status. An empty code string counts as given, while the number 5 and null do
  // not. Without a word from the body, 429, 503 and 504 are retryable, and 500 and 302 are not.
  const Case cases[] = {
      {401, R"({"error":{"code":"invalid_api_key","message":"Bad key."}})", "invalid_api_key",
       "Bad key.", false},
      {503, "<html>down</html>", "http_error", "Tarnix answered with status 503.", true},
      {502, R"({"error":{"retryable":false}})", "http_error", "Tarnix answered with status 502.",
       false},
      {400, R"({"error":{"code":"","message":"x","retryable":true}})", "", "x", true},
      {429, "", "http_error", "Tarnix answered with status 429.", true},
      {504, R"({"error":"text"})", "http_error", "Tarnix answered with status 504.", true},
      {500, R"({"error":{"code":5,"message":null}})", "http_error",
       "Tarnix answered with status 500.", false},
      {302, "", "http_error", "Tarnix answered with status 302.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ApiError e = parse_api_error(c.status, c.body);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.retryable, c.retryable);
    // The body never supplies a retry time; that comes from the header, through read_api_error.
    EXPECT_FALSE(e.retry_after);
  }
}

TEST(ParseRetryAfter, OnlyPlainDecimalNumbersCount) {
  // The largest 64-bit value is accepted and the next number up gives no value, with no wrapping
  // or capping. One leading plus is allowed but needs digits after it. Trailing control characters
  // are not trimmed, and the date form of the header is not read.
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"7", 7},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-7", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"7\t", std::nullopt},
      {"7\x01", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse_retry_after(value), expected);
  }
}

TEST(ReadApiError, TakesRetryAfterAndDecodesTheBodyLossily) {
  // The body is not JSON, so code and retryable follow from status 503, while the header value is
  // still taken.
  ApiError e = read_api_error(503, std::string("7"), "\xff<html>");
  EXPECT_EQ(e.retry_after, 7u);
  EXPECT_EQ(e.code, "http_error");
  EXPECT_TRUE(e.retryable);
  // Invalid UTF-8 inside the JSON is replaced, so the error object is still read.
  e = read_api_error(401, std::nullopt,
                     "{\"error\":{\"code\":\"k\",\"message\":\"a\xff"
                     "b\"}}");
  EXPECT_EQ(e.code, "k");
  // The bytes ef bf bd are the replacement character U+FFFD in UTF-8. The literal is split because
  // b is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(e.message,
            "a\xef\xbf\xbd"
            "b");
  EXPECT_FALSE(e.retry_after);
}

TEST(ApiErrorToJson, WritesFourKeysInOrderWithoutRetryAfter) {
  // The retry time of 30 is set here to show that it is left out of the output.
  ApiError e{30, "rate_limited", "Slow \"down\".", 429, true};
  // Key order is checked on the text, since nlohmann::json sorts its keys and cannot show it.
  EXPECT_EQ(api_error_to_json_text(e),
            R"({"code":"rate_limited","message":"Slow \"down\".","status":429,"retryable":true})");
  nlohmann::json v = api_error_to_json(e);
  EXPECT_EQ(v.size(), 4u);
  EXPECT_EQ(v["status"], 429);
  EXPECT_EQ(api_error_to_json_text(signed_out_error()),
            R"({"code":"signed_out","message":"Sign in first.","status":0,"retryable":false})");
}

TEST(SiteUrl, AcceptsHttpsAnywhereAndHttpOnlyOnLocalHosts) {
  const std::string fallback(kDefaultSite);
  const std::pair<std::string, std::string> cases[] = {
      {"", fallback},
      {"ftp://example.com", fallback},
      {"http://example.com", fallback},
      {"http://localhost.example.com:3000", fallback},
      {"not a url", fallback},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"HTTPS://Example.com/Base//", "HTTPS://Example.com/Base"},
      {"https://example.com", "https://example.com"},
      // Control characters would be dropped by the parser but kept in the
      // address used: refused.
      {"https://exa\nmple.com", fallback},
      {"https://example.com\t", fallback},
      {"https://example.com/\x7f", fallback},
      {"https://example.com/\xc2\x85", fallback},
      {"https://example.com/\xff", fallback},
      // So would outer spaces, and an inner one would be encoded; the HTTP
      // client takes none of them.
      {" https://example.com", fallback},
      {"http://127.0.0.1:3000/ ", fallback},
      {"https://example.com/a b", fallback},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(site_from_value(value), expected);
  }
}

TEST(SiteUrl, ReadsTheEnvironmentOnEveryCall) {
  // The environment belongs to the whole process, so the test starts with the variable removed and
  // removes it again at the end. Each change in between must show in the very next call, which
  // rules out a cached address.
  tarnix::platform::remove_environment_variable("TARNIX_SITE");
  EXPECT_EQ(site_url(), kDefaultSite);
  tarnix::platform::set_environment_variable("TARNIX_SITE", "http://127.0.0.1:3000/");
  EXPECT_EQ(site_url(), "http://127.0.0.1:3000");
  tarnix::platform::set_environment_variable("TARNIX_SITE", "https://other.example");
  EXPECT_EQ(site_url(), "https://other.example");
  tarnix::platform::remove_environment_variable("TARNIX_SITE");
}

TEST(IsSameSite, ComparesOrigins) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Scheme, host and port decide; user name, path, query and fragment do not. Port 443 equals no
  // port for https, and host case is ignored. In the backslash case the host is example.com and
  // the rest is path. A file address has no comparable origin, so it does not even match itself.
  const Case cases[] = {
      {"https://Example.com/a?x", "https://example.com:443/b#c", true},
      {"https://user:pw@example.com/", "https://example.com", true},
      {"http://example.com", "https://example.com", false},
      {"https://example.com:8443", "https://example.com", false},
      {"https://evil.example", "https://example.com", false},
      // A backslash ends the host of a special address, as a browser reads it.
      {"https://example.com\\@evil.example/", "https://example.com", true},
      {"http://127.0.0.1:3000/approve", "http://127.0.0.1:3000", true},
      {"not a url", "https://example.com", false},
      {"file:///etc/passwd", "file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(is_same_site(c.a, c.b), c.same);
  }
}

}  // namespace
}  // namespace tarnix::api
