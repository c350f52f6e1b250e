/*
 * Runs two pattern matchers through tables of inputs and expected results. compile_glob_pattern
 * gives either a matcher or an error and folds case, while IgnoreRules::parse takes a text of many
 * lines, respects case and answers with one of three verdicts. A backslash is an ordinary
 * character to the first and an escape to the second, so rows cannot be moved between the tables
 * unchanged. Each row builds its own matcher, so the order of rows has no effect.
 */
#include "tools/glob.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tools/ignore_rules.hpp"

namespace tools = tarnix::tools;

namespace {

struct GlobCase {
  const char* pattern;
  const char* path;
  bool matches;
};

TEST(GlobPattern, MatchTable) {
  const GlobCase cases[] = {
      {"*.md", "a.md", true},
      {"*.md", "docs/deep/a.md", true},
      {"*.md", "a.mdx", false},
      {"docs/*.md", "docs/a.md", true},
      {"docs/*.md", "docs/deep/a.md", false},
      {"docs/*.md", "x/docs/a.md", false},
      {"README.MD", "README.md", true},
      {"\xC3\x84"
       "bc.txt",
       "\xC3\xA4"
       "bc.txt",
       true},  // case folding beyond ASCII
      {"src/**/*.ts", "src/a.ts", true},
      {"src/**/*.ts", "src/x/y/a.ts", true},
      {"src/**/*.ts", "lib/src/a.ts", false},
      {"**", "a/b/c", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"a?b", "a/b", false},
      {"[ab].c", "a.c", true},
      {"[ab].c", "c.c", false},
      {"[!ab].c", "c.c", true},
      {"[^ab].c", "a.c", false},
      {"x/a[!b]c", "x/a/c", false},  // a negated class never takes "/"
      {"[a-c]x", "bx", true},
      {"[]]", "]", true},
      {"*.{ts,tsx}", "a.tsx", true},
      {"*.{ts,tsx}", "a.js", false},
      {"a\\b", "a\\b", true},  // a backslash is an ordinary character
      {"x**y", "xay", true},   // "**" inside a name acts as "*"
      {"x**y", "xa/y", false},
      {"*", "dir/file", true},
      {"a+(b)", "a+(b)", true},  // regex characters are literal
      {"a+(b)", "aab", false},
      {"*.log", "x/\xFF.log", true},  // names that are not UTF-8 still match
      {"?.log", "\xFF.log", true},
      {"**/*", "\xFF/\xFE", true},
  };
  for (const auto& c : cases) {
    auto matcher = tools::compile_glob_pattern(c.pattern);
    // Must be an ASSERT: the next line uses the matcher, which exists only on success. A failure
    // here ends the test, so later rows do not run.
    ASSERT_TRUE(matcher) << c.pattern << ": " << matcher.error().message;
    EXPECT_EQ(matcher->matches(c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(GlobPattern, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"[abc", "Bad pattern: unclosed character class; missing ']'"},
      {"{a,b", "Bad pattern: unclosed alternate group; missing '}'"},
      {"{a,{b}}", "Bad pattern: nested alternate groups are not allowed"},
      {"[z-a]", "Bad pattern: invalid range; 'z' > 'a'"},
  };
  for (const auto& [pattern, message] : cases) {
    auto matcher = tools::compile_glob_pattern(pattern);
    ASSERT_FALSE(matcher) << pattern;
    // The whole text is compared, so rewording a message in the compiler means changing this table
    // too.
    EXPECT_EQ(matcher.error().message, message);
  }
}

struct IgnoreCase {
  const char* rules;
  const char* path;
  bool folder;
  // None means that no rule matched, whereas Keep means that a "!" rule was the last to match.
  tools::IgnoreMatch expected;
};

TEST(IgnoreRules, MatchTable) {
  using M = tools::IgnoreMatch;
  // A leading or inner "/" ties a rule to the top, but a trailing one only limits it to folders:
  // "/build" misses "src/build", and "build/" takes it.
  const IgnoreCase cases[] = {
      {"*.log", "a.log", false, M::Ignore},
      {"*.log", "x/y/a.log", false, M::Ignore},
      {"*.log", "a.txt", false, M::None},
      {"*.LOG", "a.log", false, M::None},  // case matters
      {"*.log\n!keep.log", "keep.log", false, M::Keep},
      {"*.log\n!keep.log", "x/keep.log", false, M::Keep},
      {"!keep.log\n*.log", "keep.log", false, M::Ignore},  // the last rule decides
      {"/build", "build", true, M::Ignore},
      {"/build", "src/build", true, M::None},
      {"build/", "build", true, M::Ignore},
      {"build/", "src/build", true, M::Ignore},
      {"build/", "build", false, M::None},  // folders only
      {"doc/*.txt", "doc/a.txt", false, M::Ignore},
      {"doc/*.txt", "doc/x/a.txt", false, M::None},
      {"doc/*.txt", "y/doc/a.txt", false, M::None},  // an inner "/" anchors
      {"**/foo", "foo", false, M::Ignore},
      {"**/foo", "a/b/foo", false, M::Ignore},
      {"a/**/b", "a/b", false, M::Ignore},
      {"a/**/b", "a/x/y/b", false, M::Ignore},
      {"abc/**", "abc/x", false, M::Ignore},
      {"abc/**", "abc", true, M::None},
      {"# note", "# note", false, M::None},
      {"\\#hash", "#hash", false, M::Ignore},
      {"\\!bang", "!bang", false, M::Ignore},
      {"trail   ", "trail", false, M::Ignore},
      {"sp\\ ", "sp ", false, M::Ignore},
      {"x.tmp\r\ny.tmp\r\n", "y.tmp", false, M::Ignore},
      {"f\\*", "f*", false, M::Ignore},
      {"f\\*", "fa", false, M::None},
      {"[[:digit:]].bin", "7.bin", false, M::Ignore},
      {"[abc\nok", "ok", false, M::Ignore},  // a bad line is left out, the rest stands
  };
  for (const auto& c : cases) {
    const auto rules = tools::IgnoreRules::parse(c.rules);
    EXPECT_EQ(rules.match(c.path, c.folder), c.expected) << c.rules << " vs " << c.path;
  }
}

}  // namespace
