#pragma once
// The tool glob: `*`, `?`, `**`, classes and braces over `/`-separated
// paths, case ignored, compiled into one regular expression.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace re2 {
class RE2;
}

namespace tarnix::tools {

// A compiled tool glob. Copies share the compiled form.
class GlobMatcher {
 public:
  // Whether the whole `/`-separated path matches.
  bool matches(std::string_view path) const;

 private:
  friend Result<GlobMatcher> compile_glob_pattern(std::string_view pattern);
  std::shared_ptr<const re2::RE2> regex_;
};

// A pattern without `/` gets "**/" in front, so a bare name matches at any
// depth. Case is ignored; a backslash is an ordinary character. Fails with
// "Bad pattern: {}".
Result<GlobMatcher> compile_glob_pattern(std::string_view pattern);

}  // namespace tarnix::tools
