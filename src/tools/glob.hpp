#pragma once
// File-name patterns: the tool glob (`*`, `?`, `**`, classes, braces, case
// ignored) and its translation into a regular expression, which the ignore
// files share with their own escape rules.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace re2 {
class RE2;
}

namespace tarnix::tools {

// How a glob text is read.
struct GlobSyntax {
  bool backslash_escapes = false;  // `\x` is the character x (ignore files)
  bool braces = false;             // `{a,b}` gives alternatives (tool globs)
};

// The regular-expression text (to be matched against a whole `/`-separated
// path) for `glob`: `*` and `?` stop at `/`; `**` as a whole component
// matches any number of folders (a `**` inside a component is a `*`);
// `[...]` is a class (`!` or `^` negates, a negated class never takes `/`).
// Errors carry the bare message, e.g. "unclosed character class; missing ']'".
Result<std::string> glob_to_regex(std::string_view glob, GlobSyntax syntax);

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
