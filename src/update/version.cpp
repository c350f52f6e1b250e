/*
 * Reads semantic version text strictly into a Version and orders two Versions by precedence.
 * parse_version peels the text from the right, build metadata first, then the pre-release list,
 * and leaves three numbers that must fill the rest exactly. compare_versions relies on that
 * strictness: its digit-string comparison is right only for identifiers without leading zeros.
 */
#include "update/version.hpp"

#include <fmt/format.h>
#include <charconv>

namespace tarnix::update {
namespace {

// Empty text is not a number, which is how "1..2" and a bare trailing dot get refused.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A number without a leading zero that fits 64 bits.
bool read_number(std::string_view s, uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    parts.push_back(
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  auto malformed = [&] { return fail(fmt::format("\"{}\" is not a valid version.", text)); };
  std::string_view rest = text;
  // The "+" is cut off before the "-" is looked for, because build metadata may itself hold
  // hyphens: "1.0.0+a-b" has no pre-release.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(rest.substr(plus + 1))) {
      if (!is_identifier(part)) return malformed();
    }
    rest = rest.substr(0, plus);
  }
  Version v;
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split_dots(rest.substr(dash + 1))) {
      // Only pre-release numbers are refused for a leading zero; build identifiers such as "007"
      // pass the loop above.
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0'))
        return malformed();
      v.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split_dots(rest);
  if (core.size() != 3 || !read_number(core[0], v.major) || !read_number(core[1], v.minor) ||
      !read_number(core[2], v.patch)) {
    return malformed();
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // A release ranks above any of its pre-releases.
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    bool xn = is_digits(x);
    bool yn = is_digits(y);
    // Numeric identifiers are compared as text, so they may exceed 64 bits: "9" against "10" is
    // settled by length, 1 below 2.
    if (xn && yn) {
      // Equal-length digit strings without leading zeros order as numbers.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so "rc" ranks below "rc.1". Versions differing only in
  // build metadata compare equal.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace tarnix::update
