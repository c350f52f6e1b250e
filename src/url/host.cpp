/*
 * Turns the host part of a URL into a Host, and writes a Host back as text. parse_host picks the
 * route: bracketed text is read as IPv6, an opaque host is checked and percent-encoded, and other
 * input is percent-decoded, mapped to ASCII, checked for forbidden characters and then read as
 * IPv4 or kept as a domain. That order matters, because each check must see the text the step
 * before it produced. Failures come back as errors that share one prefix. The state kept between
 * calls is the ICU converter and the status of opening it.
 */
#include "url/host.hpp"

#include "url/punycode.hpp"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/unicode.hpp"
#include "url/percent.hpp"

namespace tarnix::url {

namespace {

using base::ascii_lower;
using base::is_ascii_digit;

std::unexpected<Error> invalid(std::string_view problem) {
  return fail("Invalid URL: " + std::string(problem));
}

bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that is_hex_digit accepts; anything else falls through to the last line and
// gives a meaningless value.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// The '%' is not in this list, so an opaque host may carry percent escapes; the stricter domain
// check below adds it.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied to a domain after decoding and mapping, where a remaining '%' can no longer be the start
// of an escape and is refused.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// Names an ASCII character for an error text: '#' or U+0009.
std::string describe(unsigned char c) {
  char buf[16];
  if (c > 0x20 && c < 0x7f) {
    std::snprintf(buf, sizeof buf, "\"%c\"", c);
  } else {
    std::snprintf(buf, sizeof buf, "U+%04X", c);
  }
  return buf;
}

// The result has at least one part, even for empty input, so callers may use back() unchecked. A
// trailing dot gives an empty last part: "a." becomes "a" and "". The parts are views into the
// input and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above this are out of range for every IPv4 part; parsing saturates here.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 40;

// One part of an IPv4 address: decimal, 0x hexadecimal or 0-prefixed octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix alone is a valid number: "0x" leaves no digits to read and yields 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // A lone "0" is too short to get here and stays decimal. "010" reads as 8, while "09" is
    // refused because 9 is not an octal digit.
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && is_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping after each digit keeps the product within 64 bits however long the input is: at
    // most 2^40 * 16 + 15. The cap lies above the largest limit in parse_ipv4, 2^32, so a clamped
    // value is still rejected there.
    if (value > ipv4_number_cap) value = ipv4_number_cap;
  }
  return value;
}

// A domain whose last label is a number is an IPv4 address (or invalid).
bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  // One trailing dot is ignored, so "1.2.3.4." counts as ending in a number. Empty input has a
  // single empty part and does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone settle it, even when they are not a valid number: "example.09" is then reported
  // as a bad IPv4 address instead of passing as a domain.
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid("the IPv4 address has more than four parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return invalid("the host ends in a number but is not a valid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return invalid("a part of the IPv4 address is greater than 255");
  }
  // With n parts the last one has 5 - n bytes to fill: four parts give a limit of 256, two give
  // 2^24 and one gives 2^32.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return invalid("the IPv4 address is out of range");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

// Reads the text between the brackets into eight 16-bit pieces. Pieces are stored from the left as
// they come, with the place of "::" remembered in compress; whatever follows it is moved to the
// right end once the length is known.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  auto bad = [] { return invalid("the IPv6 address is malformed"); };
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives -1, so the lookahead needs no bounds checks. The cast to unsigned
  // char keeps a 0xFF byte from being mistaken for that end mark.
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // A leading colon is valid only as part of "::". The piece count moves on by one because "::"
  // stands for at least one zero piece.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return invalid("the IPv6 address has more than eight pieces");
    // The colon that ended the previous piece is already consumed, so a colon here is the second
    // one of "::".
    if (at(p) == ':') {
      if (compress) return invalid("the IPv6 address has more than one \"::\"");
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four digits are taken; a fifth is neither a dot, a colon nor the end, and fails
    // below.
    while (length < 4 && at(p) != -1 && is_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      // The digits just read as hexadecimal belong to the first decimal part, so the reader steps
      // back and reads them again. The four parts fill two pieces, hence the check that piece is
      // at most 6.
      p -= length;
      if (piece > 6) return invalid("the IPv6 address has no room for the embedded IPv4 address");
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid("the IPv4 address inside the IPv6 address is malformed");
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) {
          return invalid("the IPv4 address inside the IPv6 address is malformed");
        }
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A part that is already 0 may not grow, so "0" is accepted and "01" is not. This is
            // stricter than parse_ipv4, which reads "01" as octal.
            return invalid("the IPv4 address inside the IPv6 address has a leading zero");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) {
            return invalid(
                "a part of the IPv4 address inside the IPv6 address is greater than 255");
          }
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) {
        return invalid("the IPv4 address inside the IPv6 address is malformed");
      }
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails, while "1::" passes and is
      // handled as a "::" on the next round.
      if (at(p) == -1) return bad();
    } else if (at(p) != -1) {
      return bad();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Swaps the pieces read after "::" with the zeros at the right end, last piece first. For
    // "1::2:3", compress is 2 and piece is 4, so two swaps move 3 from index 3 to 7 and 2 from
    // index 2 to 6, leaving zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid("the IPv6 address has fewer than eight pieces");
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xff) + '.' +
         std::to_string((a >> 8) & 0xff) + '.' + std::to_string(a & 0xff);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a single zero piece written as "0", and the strict comparison below keeps
  // the earlier of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // Past the start, the piece before the run has already written one colon, so one more
      // completes the "::". Pieces 1,0,0,0,0,0,0,1 give "1:", then ":", then "1", which is "1::1".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(a[i]));
    out += buf;
    if (i != 7) out += ':';
  }
  return out;
}

// One converter for the process: ICU's UTS #46 converters are immutable and
// safe to share between threads.
const UIDNA* uts46(UErrorCode& status) {
  // The status is kept beside the converter so that later calls also see why opening failed;
  // opening is tried once and not repeated.
  static UErrorCode open_status = U_ZERO_ERROR;
  static const UIDNA* const instance = [] {
    std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    return platform::icu().open_uts46(options, &open_status);
  }();
  status = open_status;
  return instance;
}

// Several error bits can be set at once; the order of the tests decides which one is reported, and
// bits without their own text get the general sentence at the end.
std::string idna_problem(std::uint32_t errors) {
  if (errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL)) {
    return "the domain name has an invalid \"xn--\" (punycode) label";
  }
  if (errors & UIDNA_ERROR_DISALLOWED) {
    return "the domain name contains a character that domain names do not allow";
  }
  if (errors & UIDNA_ERROR_BIDI) {
    return "the domain name mixes right-to-left and left-to-right text in a way domain names do "
           "not allow";
  }
  if (errors & UIDNA_ERROR_CONTEXTJ) {
    return "the domain name has a zero-width joiner or non-joiner where domain names do not "
           "allow one";
  }
  if (errors & UIDNA_ERROR_LEADING_COMBINING_MARK) {
    return "a label of the domain name starts with a combining mark";
  }
  return "the domain name is not a valid international domain name";
}

}  // namespace

// IPv6 gets back the brackets that parse_host strips, so the result can be parsed again. An empty
// host gives an empty string.
std::string Host::serialize() const {
  switch (kind) {
    case HostKind::ipv4:
      return serialize_ipv4(ipv4);
    case HostKind::ipv6:
      return '[' + serialize_ipv6(ipv6) + ']';
    case HostKind::domain:
    case HostKind::opaque:
      return name;
    case HostKind::empty:
      break;
  }
  return {};
}

// Gives the lowercase ASCII form of a domain. Plain ASCII without an "xn--" label needs no ICU and
// is just lowercased; other input goes through ICU's mapping and checks. Forbidden characters are
// not looked for here, so the caller has to check the result.
Result<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool has_ace_label = false;
  if (ascii) {
    for (auto label : split_dots(domain)) {
      if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
          label[2] == '-' && label[3] == '-') {
        has_ace_label = true;
      }
    }
  }
  std::string lowered;
  if (ascii) {
    lowered.reserve(domain.size());
    for (char c : domain) lowered += ascii_lower(c);
    if (!has_ace_label) {
      if (lowered.empty()) return invalid("the domain name is empty");
      return lowered;
    }
  }
  const platform::IcuFunctions& icu = platform::icu();
  UErrorCode status = U_ZERO_ERROR;
  const UIDNA* idna = uts46(status);
  if (U_FAILURE(status) || idna == nullptr) {
    // Without a converter, ASCII domains still work in their lowercase form; only international
    // names become an error.
    if (ascii) return lowered;
    return invalid(std::string("international domain names cannot be converted (") +
                   icu.error_name(status) + ")");
  }
  if (domain.size() > static_cast<std::size_t>(INT32_MAX)) {
    return invalid("the domain name is too long");
  }
  // A first try with room for the usual result, and once more with the
  // length ICU asked for when that was short.
  std::string result(domain.size() + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  // The status must be cleared before each attempt, since ICU functions return at once when handed
  // a failing status, and the buffer overflow of the first try is one.
  const auto convert = [&] {
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    return icu.name_to_ascii_utf8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                  result.data(), static_cast<std::int32_t>(result.size()), &info,
                                  &status);
  };
  std::int32_t length = convert();
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.resize(static_cast<std::size_t>(length));
    length = convert();
  }
  // The buffer was filled out with zero bytes, so it is cut to the written length. After a failure
  // the content is unusable, and each path below either replaces it or returns without it.
  if (U_SUCCESS(status)) result.resize(static_cast<std::size_t>(length));
  // The hyphen and DNS length rules are not applied to web addresses.
  constexpr std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                    UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  // These bits are masked out, so a name like "a..b" or one with a very long label is not refused
  // for its shape, while disallowed characters and bad punycode still count.
  const std::uint32_t errors = info.errors & ~ignored;
  // An ASCII domain that does not convert is kept as it is written.
  if (ascii && (U_FAILURE(status) || errors != 0)) return lowered;
  if (status == U_INPUT_TOO_LONG_ERROR) {
    // A label too long for ICU's encoder: ICU maps and checks the domain,
    // and the labels are encoded here.
    status = U_ZERO_ERROR;
    std::string unicode(domain.size() * 4 + 16, '\0');
    UIDNAInfo unicode_info = UIDNA_INFO_INITIALIZER;
    const auto decode = [&] {
      unicode_info = UIDNA_INFO_INITIALIZER;
      status = U_ZERO_ERROR;
      return icu.name_to_unicode_utf8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                      unicode.data(), static_cast<std::int32_t>(unicode.size()),
                                      &unicode_info, &status);
    };
    std::int32_t unicode_length = decode();
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      unicode.resize(static_cast<std::size_t>(unicode_length));
      unicode_length = decode();
    }
    if (U_SUCCESS(status)) unicode.resize(static_cast<std::size_t>(unicode_length));
    const std::uint32_t problems = unicode_info.errors & ~ignored;
    if (U_SUCCESS(status) && problems != 0) return invalid(idna_problem(problems));
    if (U_SUCCESS(status)) {
      // Here the text is already mapped and checked Unicode, so only the encoding of its labels is
      // left. If the decoding failed instead, status still holds the failure and is reported
      // below.
      auto encoded = encode_labels(unicode);
      if (!encoded) return invalid("a label of the domain name is too long to encode");
      result = std::move(*encoded);
    }
  }
  if (U_FAILURE(status)) {
    return invalid(std::string("the domain name could not be converted (") +
                   icu.error_name(status) + ")");
  }
  if (errors != 0) return invalid(idna_problem(errors));
  if (result.empty()) return invalid("the domain name is empty");
  return result;
}

// The opaque flag selects the rules for hosts that are not domain names: no decoding, no IDNA
// mapping and no IPv4 reading. Brackets are tested first, so IPv6 is read the same way in both
// modes.
Result<Host> parse_host(std::string_view input, Opaque opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return invalid("the IPv6 address has no closing \"]\"");
    }
    Host host;
    host.kind = HostKind::ipv6;
    host.ipv6 = TRY(parse_ipv6(input.substr(1, input.size() - 2)));
    return host;
  }
  if (opaque == Opaque::Yes) {
    for (char c : input) {
      auto u = static_cast<unsigned char>(c);
      if (is_forbidden_host_code_point(u)) {
        return invalid("the host contains the forbidden character " + describe(u));
      }
    }
    Host host;
    // An empty opaque host is allowed and keeps the default kind, whereas an empty domain is an
    // error.
    if (input.empty()) return host;
    host.kind = HostKind::opaque;
    host.name = percent_encode(input, EncodeSet::c0_control);
    return host;
  }
  if (input.empty()) return invalid("the host is empty");
  // Decoding comes first so that escapes cannot hide characters from the later checks:
  // "ex%41mple.com" ends up as "example.com", and "a%2Fb" is refused for its slash.
  std::string domain = percent_decode(input);
  if (!base::is_valid_utf8(domain))
    return invalid("the host is not valid UTF-8 after percent-decoding");
  std::string ascii = TRY(domain_to_ascii(domain));
  // Checked after the conversion because the IDNA mapping can turn non-ASCII characters into ASCII
  // ones that were not in the input.
  for (char c : ascii) {
    auto u = static_cast<unsigned char>(c);
    if (is_forbidden_domain_code_point(u)) {
      return invalid("the host contains the forbidden character " + describe(u));
    }
  }
  Host host;
  // Tested on the converted text, so full-width digits, which the mapping turns into ASCII digits,
  // are recognized as an address too. Once the last label is a number there is no way back to a
  // domain: "example.1" is an error.
  if (ends_in_a_number(ascii)) {
    host.kind = HostKind::ipv4;
    host.ipv4 = TRY(parse_ipv4(ascii));
    return host;
  }
  host.kind = HostKind::domain;
  host.name = std::move(ascii);
  return host;
}

}  // namespace tarnix::url
