#pragma once
// Semantic versions as release versions are written ("0.2.0", "1.4.0-rc.1",
// "1.0.0+build.5"): strict reading, and ordering by precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::update {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
  // Build metadata after "+" is read but plays no part in precedence.

  bool operator==(const Version&) const = default;
};

// Reads MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]: numbers without leading
// zeros, identifiers of ASCII letters, digits and hyphens, nothing else
// (no "v" prefix, no spaces). Anything else is an error naming the text.
Result<Version> parse_version(std::string_view text);

// Precedence: numbers first; a pre-release ranks below its release; pre-
// release identifiers compare numerically when both are numbers, numbers
// rank below words, and a longer list ranks above its prefix.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace tarnix::update
