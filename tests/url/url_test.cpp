#include "url/url.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnix::url {
namespace {

struct ValidCase {
  const char* input;
  const char* base;  // nullptr: parsed as an absolute address
  const char* href;
  const char* origin;
};

void PrintTo(const ValidCase& c, std::ostream* os) {
  *os << '"' << c.input << '"';
  if (c.base != nullptr) *os << " against \"" << c.base << '"';
}

class ValidUrl : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidUrl, SerialisesToNormalForm) {
  const auto& c = GetParam();
  std::optional<Url> base;
  if (c.base != nullptr) {
    auto b = parse(c.base);
    ASSERT_TRUE(b.has_value()) << b.error().message;
    base = *b;
  }
  auto url = parse(c.input, base ? &*base : nullptr);
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->origin(), c.origin);
  // The normal form reads back as itself.
  auto again = parse(url->href());
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->href(), c.href);
}

const ValidCase valid_cases[] = {
    // Scheme and host case, default path, default ports.
    {"https://example.com", nullptr, "https://example.com/", "https://example.com"},
    {"HTTPS://EXAMPLE.com/A/b", nullptr, "https://example.com/A/b", "https://example.com"},
    {"http://example.com:80/", nullptr, "http://example.com/", "http://example.com"},
    {"https://example.com:443/x", nullptr, "https://example.com/x", "https://example.com"},
    {"ws://example.com:80/", nullptr, "ws://example.com/", "ws://example.com"},
    {"wss://example.com:443/", nullptr, "wss://example.com/", "wss://example.com"},
    {"ftp://example.com:21/", nullptr, "ftp://example.com/", "ftp://example.com"},
    {"http://example.com:443/", nullptr, "http://example.com:443/", "http://example.com:443"},
    {"http://example.com:00080/", nullptr, "http://example.com/", "http://example.com"},
    {"http://example.com:/", nullptr, "http://example.com/", "http://example.com"},
    {"http://example.com:0/", nullptr, "http://example.com:0/", "http://example.com:0"},
    {"http://example.com:65535/", nullptr, "http://example.com:65535/", "http://example.com:65535"},
    {"http://127.0.0.1:3000/", nullptr, "http://127.0.0.1:3000/", "http://127.0.0.1:3000"},

    // Stripping of outer C0 controls and spaces; tabs and line breaks anywhere.
    {"  \t https://example.com/ \x01", nullptr, "https://example.com/", "https://example.com"},
    {"ht\ttp://exa\nmple.com/p\rath", nullptr, "http://example.com/path", "http://example.com"},

    // IPv4 number forms.
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://2130706433/", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://127.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://192.168.257/", nullptr, "http://192.168.1.1/", "http://192.168.1.1"},
    {"http://0X7F.0x0.0.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://4294967295/", nullptr, "http://255.255.255.255/", "http://255.255.255.255"},
    {"http://1.2.3.4./", nullptr, "http://1.2.3.4/", "http://1.2.3.4"},
    {"http://%30x7f.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://0x/", nullptr, "http://0.0.0.0/", "http://0.0.0.0"},
    {"http://1.2.3.4x/", nullptr, "http://1.2.3.4x/", "http://1.2.3.4x"},  // last label no number
    {"http://１２７.０.０.１/", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},

    // IPv6: compression of the first longest zero run, lower case, embedded IPv4.
    {"http://[::1]/", nullptr, "http://[::1]/", "http://[::1]"},
    {"http://[0:0:0:0:0:0:0:1]:8080/", nullptr, "http://[::1]:8080/", "http://[::1]:8080"},
    {"http://[::]/", nullptr, "http://[::]/", "http://[::]"},
    {"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/", "http://[1::2:0:0:3:0]"},
    {"http://[1:0:0:0:2:0:0:0]/", nullptr, "http://[1::2:0:0:0]/", "http://[1::2:0:0:0]"},
    {"http://[1:0:2:3:4:5:6:7]/", nullptr, "http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]"},
    {"http://[2001:DB8::A]/", nullptr, "http://[2001:db8::a]/", "http://[2001:db8::a]"},
    {"http://[::ffff:192.168.1.1]/", nullptr, "http://[::ffff:c0a8:101]/",
     "http://[::ffff:c0a8:101]"},
    {"http://[0:0:0:0:0:0:13.1.68.3]/", nullptr, "http://[::d01:4403]/", "http://[::d01:4403]"},
    {"http://[fe80::0001:0:0:1]/", nullptr, "http://[fe80::1:0:0:1]/", "http://[fe80::1:0:0:1]"},

    // Userinfo percent-encoding; a second "@" belongs to the userinfo.
    {"http://user:pa ss@host/", nullptr, "http://user:pa%20ss@host/", "http://host"},
    {"http://us@er:p@ss:w@host/", nullptr, "http://us%40er:p%40ss%3Aw@host/", "http://host"},
    {"http://a;b=c:d[e]^|@host/", nullptr, "http://a%3Bb%3Dc:d%5Be%5D%5E%7C@host/", "http://host"},
    {"http://:@host/", nullptr, "http://host/", "http://host"},
    {"http://user:@host/", nullptr, "http://user@host/", "http://host"},
    {"http://:pw@host/", nullptr, "http://:pw@host/", "http://host"},
    {"https://a.example:8080@b.example/", nullptr, "https://a.example:8080@b.example/",
     "https://b.example"},

    // Path, query and fragment percent-encoding.
    {"http://h/a b/\"<>`{}^?", nullptr, "http://h/a%20b/%22%3C%3E%60%7B%7D%5E?", "http://h"},
    {"http://h/é", nullptr, "http://h/%C3%A9", "http://h"},
    {"http://h/%41%zz", nullptr, "http://h/%41%zz", "http://h"},
    {"http://h/p?q=a b&c=\"'<>`", nullptr, "http://h/p?q=a%20b&c=%22%27%3C%3E`", "http://h"},
    {"foo://h/p?q='x'", nullptr, "foo://h/p?q='x'", "null"},
    {"http://h/p?é#é", nullptr, "http://h/p?%C3%A9#%C3%A9", "http://h"},
    {"http://h/#a b\"<>`'{}", nullptr, "http://h/#a%20b%22%3C%3E%60'{}", "http://h"},
    {"http://h/?a#b#c", nullptr, "http://h/?a#b#c", "http://h"},
    {"http://h/?", nullptr, "http://h/?", "http://h"},
    {"http://h/#", nullptr, "http://h/#", "http://h"},

    // Dot segments, also percent-encoded ones.
    {"http://h/a/./b/../c", nullptr, "http://h/a/c", "http://h"},
    {"http://h/a/b/..", nullptr, "http://h/a/", "http://h"},
    {"http://h/a/b/.", nullptr, "http://h/a/b/", "http://h"},
    {"http://h/../../x", nullptr, "http://h/x", "http://h"},
    {"http://h/a/%2e/%2E%2e/x", nullptr, "http://h/x", "http://h"},
    {"http://h/a/.%2E/x", nullptr, "http://h/x", "http://h"},
    {"http://h/a/..?q", nullptr, "http://h/?q", "http://h"},
    {"http://h/a/...", nullptr, "http://h/a/...", "http://h"},

    // Backslashes count as slashes in special schemes only.
    {"http:\\\\host\\a\\b", nullptr, "http://host/a/b", "http://host"},
    {"https://site\\@evil/", nullptr, "https://site/@evil/", "https://site"},
    {"foo://h/a\\b", nullptr, "foo://h/a\\b", "null"},
    {"http:/host/p", nullptr, "http://host/p", "http://host"},
    {"http:host/p", nullptr, "http://host/p", "http://host"},
    {"http:///host///p", nullptr, "http://host///p", "http://host"},
    {"https://evil#@site/", nullptr, "https://evil/#@site/", "https://evil"},

    // File addresses.
    {"file:///etc/passwd", nullptr, "file:///etc/passwd", "null"},
    {"file://localhost/etc/passwd", nullptr, "file:///etc/passwd", "null"},
    {"file://LOCALHOST/x", nullptr, "file:///x", "null"},
    {"file://server/share/x", nullptr, "file://server/share/x", "null"},
    {"file:///C:/x/../..", nullptr, "file:///C:/", "null"},
    {"file://C|/x", nullptr, "file:///C:/x", "null"},
    {"file:c:\\x\\y", nullptr, "file:///c:/x/y", "null"},
    {"file:/C|/a", nullptr, "file:///C:/a", "null"},
    {"file:///etc/../..", nullptr, "file:///", "null"},
    {"file:", nullptr, "file:///", "null"},
    {"FILE:\\\\\\x", nullptr, "file:///x", "null"},
    {"file:///a?b#c", nullptr, "file:///a?b#c", "null"},

    // Non-special schemes: opaque paths, opaque hosts.
    {"mailto:someone@example.com", nullptr, "mailto:someone@example.com", "null"},
    {"javascript:alert(1)", nullptr, "javascript:alert(1)", "null"},
    {"data:text/plain,a\x7f"
     "é",
     nullptr, "data:text/plain,a%7F%C3%A9", "null"},
    {"localhost:8080", nullptr, "localhost:8080", "null"},
    {"foo://host:99/p", nullptr, "foo://host:99/p", "null"},
    {"foo://", nullptr, "foo://", "null"},
    {"foo://ümlaut/", nullptr, "foo://%C3%BCmlaut/", "null"},
    {"foo://[::1]/", nullptr, "foo://[::1]/", "null"},
    {"foo:/.//not-a-host", nullptr, "foo:/.//not-a-host", "null"},
    {"foo:/a/../..//b", nullptr, "foo:/.//b", "null"},
    {"foo:a b ?c", nullptr, "foo:a b%20?c", "null"},

    // Origins through blob addresses.
    {"blob:https://a.example:8443/id", nullptr, "blob:https://a.example:8443/id",
     "https://a.example:8443"},
    {"blob:ftp://a.example/id", nullptr, "blob:ftp://a.example/id", "null"},

    // Domains through UTS #46.
    {"https://münchen.de/", nullptr, "https://xn--mnchen-3ya.de/", "https://xn--mnchen-3ya.de"},
    {"https://XN--MNCHEN-3YA.DE/", nullptr, "https://xn--mnchen-3ya.de/",
     "https://xn--mnchen-3ya.de"},
    {"https://MÜNCHEN.de/", nullptr, "https://xn--mnchen-3ya.de/", "https://xn--mnchen-3ya.de"},
    {"http://ex%41mple.com/", nullptr, "http://example.com/", "http://example.com"},
    {"http://%c3%bc.de/", nullptr, "http://xn--tda.de/", "http://xn--tda.de"},
    {"http://faß.de/", nullptr, "http://xn--fa-hia.de/", "http://xn--fa-hia.de"},  // not "fass"
    {"http://ｅｘａｍｐｌｅ．ｃｏｍ/", nullptr, "http://example.com/", "http://example.com"},
    {"http://x。com/", nullptr, "http://x.com/", "http://x.com"},
    {"http://a\xc2\xad"
     "b.com/",
     nullptr, "http://ab.com/", "http://ab.com"},  // soft hyphen
    {"http://עברית.co.il/", nullptr, "http://xn--5dbqzzl.co.il/", "http://xn--5dbqzzl.co.il"},
    {"http://-x-.ab--cd.com/", nullptr, "http://-x-.ab--cd.com/", "http://-x-.ab--cd.com"},
    {"http://example.com./", nullptr, "http://example.com./", "http://example.com."},
    {"http://a..b/", nullptr, "http://a..b/", "http://a..b"},
    {"http://a_b.example/", nullptr, "http://a_b.example/", "http://a_b.example"},
    // An ASCII domain that does not convert is kept, lower-cased.
    {"https://XN--A.COM/", nullptr, "https://xn--a.com/", "https://xn--a.com"},
    {"https://xn--/", nullptr, "https://xn--/", "https://xn--"},
    {"https://xn--abc-/", nullptr, "https://xn--abc-/", "https://xn--abc-"},

    // Relative references against a hierarchical base.
    {"g:h", "http://a/b/c/d;p?q", "g:h", "null"},
    {"g", "http://a/b/c/d;p?q", "http://a/b/c/g", "http://a"},
    {"./g", "http://a/b/c/d;p?q", "http://a/b/c/g", "http://a"},
    {"g/", "http://a/b/c/d;p?q", "http://a/b/c/g/", "http://a"},
    {"/g", "http://a/b/c/d;p?q", "http://a/g", "http://a"},
    {"//g", "http://a/b/c/d;p?q", "http://g/", "http://g"},
    {"?y", "http://a/b/c/d;p?q", "http://a/b/c/d;p?y", "http://a"},
    {"g?y", "http://a/b/c/d;p?q", "http://a/b/c/g?y", "http://a"},
    {"#s", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q#s", "http://a"},
    {"", "http://a/b/c/d;p?q#f", "http://a/b/c/d;p?q", "http://a"},
    {".", "http://a/b/c/d;p?q", "http://a/b/c/", "http://a"},
    {"..", "http://a/b/c/d;p?q", "http://a/b/", "http://a"},
    {"../..", "http://a/b/c/d;p?q", "http://a/", "http://a"},
    {"../../../g", "http://a/b/c/d;p?q", "http://a/g", "http://a"},
    {"g;x=1/../y", "http://a/b/c/d;p?q", "http://a/b/c/y", "http://a"},
    {"..g", "http://a/b/c/d;p?q", "http://a/b/c/..g", "http://a"},
    {"\\g", "http://a/b/c/d;p?q", "http://a/g", "http://a"},
    {"\\\\g\\h", "http://a/b/c", "http://g/h", "http://g"},
    {"http:g", "http://a/b/c", "http://a/b/g", "http://a"},
    {"https:g", "http://a/b/c", "https://g/", "https://g"},
    {"//h:8080/x", "https://u:p@a:99/b", "https://h:8080/x", "https://h:8080"},
    {"/x", "https://u:p@a:99/b", "https://u:p@a:99/x", "https://a:99"},
    {"https://other.example/", "https://a/b", "https://other.example/", "https://other.example"},
    {"#f", "mailto:x@y", "mailto:x@y#f", "null"},
    {"../x", "foo://h/a/b", "foo://h/x", "null"},
    {"C|/y", "file:///D:/a/b", "file:///C:/y", "null"},
    {"/y", "file:///D:/a/b", "file:///D:/y", "null"},
    {"..", "file:///C:/", "file:///C:/", "null"},
    {"x", "file://server/a/b", "file://server/a/x", "null"},
};

INSTANTIATE_TEST_SUITE_P(Table, ValidUrl, ::testing::ValuesIn(valid_cases));

struct InvalidCase {
  const char* input;
  const char* base;
  const char* problem;  // expected somewhere in the error text
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
  *os << '"' << c.input << '"';
  if (c.base != nullptr) *os << " against \"" << c.base << '"';
}

class InvalidUrl : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidUrl, IsRefusedWithItsReason) {
  const auto& c = GetParam();
  std::optional<Url> base;
  if (c.base != nullptr) {
    auto b = parse(c.base);
    ASSERT_TRUE(b.has_value()) << b.error().message;
    base = *b;
  }
  auto url = parse(c.input, base ? &*base : nullptr);
  ASSERT_FALSE(url.has_value()) << "parsed as " << url->href();
  EXPECT_TRUE(url.error().message.starts_with("Invalid URL: ")) << url.error().message;
  EXPECT_NE(url.error().message.find(c.problem), std::string::npos) << url.error().message;
}

const InvalidCase invalid_cases[] = {
    // No scheme, nothing to resolve against.
    {"", nullptr, "no scheme"},
    {"example.com", nullptr, "no scheme"},
    {"/v1/models", nullptr, "no scheme"},
    {"1http://x/", nullptr, "no scheme"},
    {"x", "mailto:a@b", "cannot be resolved"},
    {"\xff://x", nullptr, "not valid UTF-8"},

    // Missing hosts.
    {"http://", nullptr, "host is missing"},
    {"https:///", nullptr, "host is missing"},
    {"http://:80/", nullptr, "host is missing"},
    {"http://user@/x", nullptr, "no host after \"@\""},
    {"http://u:p@", nullptr, "no host after \"@\""},

    // Ports.
    {"http://h:65536/", nullptr, "port 65536 is out of range"},
    {"http://h:99999999999999999999/", nullptr, "out of range"},
    {"http://h:8a/", nullptr, "port is not a number"},
    {"http://h:-1/", nullptr, "port is not a number"},
    {"file://h:80/", nullptr, "forbidden character \":\""},

    // Forbidden host and domain code points.
    {"http://a b/", nullptr, "forbidden character U+0020"},
    {"http://a<b/", nullptr, "forbidden character \"<\""},
    {"http://a^b/", nullptr, "forbidden character \"^\""},
    {"http://a|b/", nullptr, "forbidden character \"|\""},
    {"http://a%25b/", nullptr, "forbidden character \"%\""},
    {"http://%zz/", nullptr, "forbidden character \"%\""},
    {"http://a%00b/", nullptr, "forbidden character U+0000"},
    {"http://a%7Fb/", nullptr, "forbidden character U+007F"},
    {"http://a%20b/", nullptr, "forbidden character U+0020"},
    {"foo://a b/", nullptr, "forbidden character U+0020"},
    {"foo://a<b/", nullptr, "forbidden character \"<\""},
    {"http://[::1]x/", nullptr, "no closing"},
    {"foo://host\\a", nullptr, "forbidden character \"\\\""},
    {"http://%ff/", nullptr, "not valid UTF-8"},

    // IPv4 forms that end in a number but are not addresses.
    {"http://192.168.0.257/", nullptr, "out of range"},
    {"http://256.0.0.1/", nullptr, "greater than 255"},
    {"http://0x100000000/", nullptr, "out of range"},
    {"http://4294967296/", nullptr, "out of range"},
    {"http://1.2.3.4.5/", nullptr, "more than four parts"},
    {"http://1.2.3.09/", nullptr, "not a valid IPv4 address"},
    {"http://foo.09/", nullptr, "not a valid IPv4 address"},
    {"http://foo.1/", nullptr, "not a valid IPv4 address"},
    {"http://foo.0x/", nullptr, "not a valid IPv4 address"},
    {"http://1..2/", nullptr, "not a valid IPv4 address"},

    // IPv6.
    {"http://[1::2::3]/", nullptr, "more than one \"::\""},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "more than eight pieces"},
    {"http://[1:2:3:4:5:6:7]/", nullptr, "fewer than eight pieces"},
    {"http://[:1]/", nullptr, "malformed"},
    {"http://[1:]/", nullptr, "malformed"},
    {"http://[12345::]/", nullptr, "malformed"},
    {"http://[::1%25eth0]/", nullptr, "malformed"},
    {"http://[v1.x]/", nullptr, "malformed"},
    {"http://[::1.2.3.4x]/", nullptr, "inside the IPv6 address"},
    {"http://[::1.2.3]/", nullptr, "inside the IPv6 address"},
    {"http://[::1.2.3.256]/", nullptr, "greater than 255"},
    {"http://[::1.2.3.04]/", nullptr, "leading zero"},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, "no room"},
    {"http://[::1/", nullptr, "no closing"},

    // International domain names.
    {"http://a\xef\xbf\xbd"
     "b/",
     nullptr, "character that domain names do not allow"},
    {"http://a\xe2\x80\xa8"
     "b/",
     nullptr, "character that domain names do not allow"},
    {"http://a\xd7\xa2\xd7\x91\xd7\xa8\xd7\x99\xd7\xaa.com/", nullptr, "right-to-left"},
    {"http://a\xe2\x80\x8c"
     "b.com/",
     nullptr, "zero-width joiner"},
    {"http://%E2%80%8D/", nullptr, "zero-width joiner"},
    {"http://\xcc\x81"
     "a.com/",
     nullptr, "combining mark"},
    {"http://\xc2\xad/", nullptr, "domain name is empty"},
};

INSTANTIATE_TEST_SUITE_P(Table, InvalidUrl, ::testing::ValuesIn(invalid_cases));

Url must_parse(std::string_view text, const Url* base = nullptr) {
  auto url = parse(text, base);
  EXPECT_TRUE(url.has_value()) << text << ": " << url.error().message;
  return url.value_or(Url{});
}

TEST(UrlParts, RecordHoldsTheParsedComponents) {
  Url u = must_parse("HTTPS://User:Pw@Example.COM:8443/a/b%20c?q=1#top");
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.username, "User");
  EXPECT_EQ(u.password, "Pw");
  ASSERT_TRUE(u.host.has_value());
  EXPECT_EQ(u.host->kind, HostKind::domain);
  EXPECT_EQ(u.host->name, "example.com");
  EXPECT_EQ(u.port, 8443);
  EXPECT_EQ(u.path, (std::vector<std::string>{"a", "b%20c"}));
  EXPECT_FALSE(u.has_opaque_path());
  EXPECT_EQ(u.path_string(), "/a/b%20c");
  EXPECT_EQ(u.query, "q=1");
  EXPECT_EQ(u.fragment, "top");
  EXPECT_EQ(u.host_string(), "example.com");

  Url m = must_parse("mailto:a@b.example?subject=hi");
  EXPECT_FALSE(m.host.has_value());
  EXPECT_EQ(m.opaque_path, "a@b.example");
  EXPECT_TRUE(m.path.empty());
  EXPECT_EQ(m.host_string(), "");
  EXPECT_EQ(m.port_or_default(), std::nullopt);

  Url plain = must_parse("http://h/");
  EXPECT_FALSE(plain.query.has_value());
  EXPECT_FALSE(plain.fragment.has_value());
  Url empty_query = must_parse("http://h/?#");
  EXPECT_EQ(empty_query.query, "");
  EXPECT_EQ(empty_query.fragment, "");
}

TEST(UrlParts, HostKindsAndValues) {
  Url v4 = must_parse("http://0x7f.1/");
  ASSERT_TRUE(v4.host.has_value());
  EXPECT_EQ(v4.host->kind, HostKind::ipv4);
  EXPECT_EQ(v4.host->ipv4, 0x7f000001u);

  Url v6 = must_parse("http://[::ffff:192.168.1.1]/");
  ASSERT_TRUE(v6.host.has_value());
  EXPECT_EQ(v6.host->kind, HostKind::ipv6);
  EXPECT_EQ(v6.host->ipv6, (std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0101}));
  EXPECT_EQ(v6.host_string(), "[::ffff:c0a8:101]");

  Url opaque = must_parse("foo://Host.Example/");
  ASSERT_TRUE(opaque.host.has_value());
  EXPECT_EQ(opaque.host->kind, HostKind::opaque);
  EXPECT_EQ(opaque.host->name, "Host.Example");  // opaque hosts keep their case

  Url file = must_parse("file:///x");
  ASSERT_TRUE(file.host.has_value());
  EXPECT_EQ(file.host->kind, HostKind::empty);
  EXPECT_EQ(file.host_string(), "");

  Url empty_opaque = must_parse("foo:///x");
  ASSERT_TRUE(empty_opaque.host.has_value());
  EXPECT_EQ(empty_opaque.host->kind, HostKind::empty);
}

TEST(UrlParts, ALongInternationalDomainIsConvertedWhole) {
  // Its ASCII form is more than twice as long as its UTF-8 form.
  std::string input = "http://", expected = "http://";
  for (int i = 0; i < 60; ++i) {
    input += "\u00fc.";
    expected += "xn--tda.";
  }
  EXPECT_EQ(must_parse(input + "de/").href(), expected + "de/");
}

TEST(UrlParts, ALabelOfMoreThanAThousandCodePointsIsEncodedWhole) {
  auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string host, expected;
  };
  const Case cases[] = {
      {times("\u00e9", 1001), "xn--9c" + times("a", 1001)},
      {times("a", 1200) + "\u00c9.Com", "xn--" + times("a", 1200) + "-k67h.com"},
      {"x." + times("b", 600) + "\u00fc" + times("c", 600) + "\u65e5\u672c",
       "x.xn--" + times("b", 600) + times("c", 600) + "-ec6jg67164hqegja"},
  };
  for (const Case& c : cases) {
    auto url = parse("http://" + c.host + "/");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->host_string(), c.expected);
  }
  // The checks still apply to such a label.
  auto refused = parse("http://" + times("\u00e9", 1001) + "\uffff/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Invalid URL: the domain name contains a character that domain names do not allow");
}

TEST(UrlParts, PortOrDefault) {
  EXPECT_EQ(must_parse("http://h/").port_or_default(), 80);
  EXPECT_EQ(must_parse("https://h:443/").port_or_default(), 443);
  EXPECT_EQ(must_parse("https://h:8443/").port_or_default(), 8443);
  EXPECT_EQ(must_parse("ws://h/").port_or_default(), 80);
  EXPECT_EQ(must_parse("wss://h/").port_or_default(), 443);
  EXPECT_EQ(must_parse("ftp://h/").port_or_default(), 21);
  EXPECT_EQ(must_parse("file:///x").port_or_default(), std::nullopt);
  EXPECT_EQ(must_parse("foo://h/").port_or_default(), std::nullopt);
  EXPECT_EQ(must_parse("foo://h:80/").port_or_default(), 80);
  // An explicit default port is dropped by the parser.
  EXPECT_EQ(must_parse("https://h:443/").port, std::nullopt);
}

TEST(UrlOrigins, SameOriginIgnoresPathQueryCredentialsAndDefaultPort) {
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  const Pair pairs[] = {
      {"https://Example.com/a", "https://example.COM:443/b?x#y", true},
      {"https://u:p@example.com/", "https://example.com/", true},
      {"http://example.com/", "https://example.com/", false},
      {"https://example.com/", "https://example.com:8443/", false},
      {"https://example.com/", "https://www.example.com/", false},
      {"http://127.0.0.1:3000/", "http://0x7f.1:3000/x", true},
      {"http://[::1]/", "http://[0::1]:80/", true},
      {"https://münchen.de/", "https://xn--mnchen-3ya.de/", true},
      {"blob:https://a.example/id", "https://a.example/", true},
      // Opaque origins equal nothing.
      {"file:///a", "file:///a", false},
      {"mailto:a@b", "mailto:a@b", false},
      {"foo://h/", "foo://h/", false},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(same_origin(must_parse(p.a), must_parse(p.b)), p.same) << p.a << " vs " << p.b;
  }
}

TEST(UrlJoin, AppendPathKeepsTheBasePath) {
  struct Case {
    const char* base;
    const char* path;
    const char* href;
  };
  const Case cases[] = {
      {"https://example.com", "/v1/chat/completions", "https://example.com/v1/chat/completions"},
      {"https://example.com/", "/v1/models", "https://example.com/v1/models"},
      {"HTTPS://Example.com/api//", "/v1/models", "https://example.com/api/v1/models"},
      {"http://127.0.0.1:3000/", "/v1/usage?days=30", "http://127.0.0.1:3000/v1/usage?days=30"},
      {"https://example.com/p?x=1#f", "/v1/models", "https://example.com/p/v1/models"},
  };
  for (const auto& c : cases) {
    auto joined = append_path(must_parse(c.base), c.path);
    ASSERT_TRUE(joined.has_value()) << c.base << ": " << joined.error().message;
    EXPECT_EQ(joined->href(), c.href) << c.base << " + " << c.path;
  }
  EXPECT_FALSE(append_path(must_parse("https://example.com"), "v1").has_value());
  EXPECT_FALSE(append_path(must_parse("mailto:a@b"), "/v1").has_value());
}

TEST(UrlJoin, ResolveFollowsRedirectTargets) {
  Url current = must_parse("http://a.example/dir/page?x");
  struct Case {
    const char* location;
    const char* href;
  };
  const Case cases[] = {
      {"https://a.example/", "https://a.example/"},
      {"other", "http://a.example/dir/other"},
      {"/top", "http://a.example/top"},
      {"//b.example/x", "http://b.example/x"},
      {"?y", "http://a.example/dir/page?y"},
  };
  for (const auto& c : cases) {
    auto next = resolve(current, c.location);
    ASSERT_TRUE(next.has_value()) << c.location << ": " << next.error().message;
    EXPECT_EQ(next->href(), c.href) << c.location;
  }
  EXPECT_FALSE(resolve(current, "http://").has_value());
}

TEST(PercentEncoding, EncodeSetsNest) {
  const std::string all = " \"#$%&'+,/:;<=>?@[\\]^`{|}\x7f";
  EXPECT_EQ(percent_encode(all, EncodeSet::c0_control), " \"#$%&'+,/:;<=>?@[\\]^`{|}%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::fragment), "%20%22#$%&'+,/:;%3C=%3E?@[\\]^%60{|}%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::query), "%20%22%23$%&'+,/:;%3C=%3E?@[\\]^`{|}%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::special_query),
            "%20%22%23$%&%27+,/:;%3C=%3E?@[\\]^`{|}%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::path),
            "%20%22%23$%&'+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::userinfo),
            "%20%22%23$%&'+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::component),
            "%20%22%23%24%25%26'%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7F");
  EXPECT_EQ(percent_encode("a\x01"
                           "é~",
                           EncodeSet::c0_control),
            "a%01%C3%A9~");
  EXPECT_EQ(percent_decode("%41%4a%zz%4"), "AJ%zz%4");
}

}  // namespace
}  // namespace tarnix::url
