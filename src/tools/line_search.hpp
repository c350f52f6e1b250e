#pragma once
// How a search finds the lines of a file that its pattern matches: a plan
// made once per search (the texts every matching line must hold, whether the
// whole text may be matched at once), a matcher compiled by each thread,
// and the search of one file's text.

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::tools {

// A text that every line the pattern matches must contain, found by reading
// the pattern's top-level sequence; empty when the pattern gives none for
// sure. With `folded`, the text is lower-case ASCII to be found in any case
// (letters whose case partners lie outside ASCII never take part).
struct Prefilter {
  std::string literal;
  bool folded = false;
};

// How the lines of a file are found; the same for every file of a search.
struct Plan {
  std::string pattern;
  RE2::Options options;
  std::vector<Prefilter> literals;  // one of them is on every matching line
  bool whole_text = false;          // the text may be matched at once
};

Plan make_plan(std::string_view pattern, bool ignore_case, const RE2::Options& options);

// The compiled expressions of one thread: RE2 shares its state between the
// threads that match one object behind a lock, so no two threads share one.
struct Matcher {
  explicit Matcher(const Plan& plan);

  RE2 line;
  std::unique_ptr<RE2> text;  // "^" and "$" at line ends; null when not to be used
};

// The result lines of one file ("{shown}:{number}: {line}"), at most `cap`
// of them, in line order, appended to `out`.
void search_text(std::string_view text, const Plan& plan, Matcher& matcher, std::string_view shown,
                 std::size_t cap, std::vector<std::string>& out);

}  // namespace tarnix::tools
