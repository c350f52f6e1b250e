// Feeds arbitrary bytes to the address parser, alone and against a few bases.
// Whatever it accepts must write out as text that parses back to the same
// address; whatever it refuses must say why in the usual form.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "url/url.hpp"

namespace {

using tarnix::fuzz::die;

void check(std::string_view input, const tarnix::url::Url* base) {
  auto url = tarnix::url::parse(input, base);
  if (!url) {
    if (!url.error().message.starts_with("Invalid URL: ")) die("bad error", url.error().message);
    return;
  }
  std::string href = url->href();
  auto again = tarnix::url::parse(href);
  if (!again) die("normal form does not parse", href + " -> " + again.error().message);
  if (again->href() != href) die("normal form changes", href + " -> " + again->href());
  if (!(*again == *url)) die("normal form parses to another address", href);
  (void)url->origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto http_base = tarnix::url::parse("https://u:p@a.example:8443/b/c?q#f");
  static const auto file_base = tarnix::url::parse("file:///C:/dir/x");
  static const auto opaque_base = tarnix::url::parse("foo://h/a/b");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  check(input, &*http_base);
  check(input, &*file_base);
  check(input, &*opaque_base);
  return 0;
}
