/*
 * Feeds literal text to the parser of git's porcelain worktree listing and to the function that
 * picks a failed command's message, and compares the results with tables. Both tests loop over
 * their rows with EXPECT_EQ, so a failing row prints its name and the later rows still run.
 * Nothing here starts git or touches the disk.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "git/runner.hpp"
#include "git/worktrees.hpp"

namespace tarnix::git {

// GoogleTest finds this printer through argument-dependent lookup, so it has to stay outside the
// anonymous namespace below; otherwise failures would print raw bytes.
void PrintTo(const ListedWorktree& w, std::ostream* os) {
  *os << "{" << w.path << " | " << w.branch << "}";
}

namespace {

using List = std::vector<ListedWorktree>;

struct ParseCase {
  const char* name;
  std::string porcelain;
  List expected;
};

TEST(WorktreeList, ParsesPorcelainRecords) {
  const std::string head = "HEAD 2fa4646c94c0ef6b4a8c67509d3f04839d32cdb7\n";
  // A record runs to a blank line or the end of the text. With no blank line between them, /a with
  // x and /b with y are one record, and the later values replace the earlier: {"/b", "y"}. A
  // branch line without a path before the blank line yields nothing.
  const ParseCase cases[] = {
      {"empty", "", {}},
      {"main and linked",
       "worktree /r\n" + head + "branch refs/heads/main\n\nworktree /w/a\n" + head +
           "branch refs/heads/tarnix/a\n\n",
       {{"/r", "main"}, {"/w/a", "tarnix/a"}}},
      {"detached and locked",
       "worktree /w/d\n" + head + "detached\nlocked why\n\n",
       {{"/w/d", ""}}},
      {"bare main", "worktree /srv/r.git\nbare\n\n", {{"/srv/r.git", ""}}},
      {"prunable",
       "worktree /w/gone\n" + head +
           "branch refs/heads/z\nprunable gitdir file points to non-existent location\n\n",
       {{"/w/gone", "z"}}},
      {"spaces kept",
       "worktree /w/with space \nbranch refs/heads/a b\n\n",
       {{"/w/with space ", "a b"}}},
      {"crlf line ends",
       "worktree C:/r\r\n" + head + "branch refs/heads/main\r\n\r\nworktree C:/w\r\ndetached\r\n",
       {{"C:/r", "main"}, {"C:/w", ""}}},
      {"later line wins",
       "worktree /a\nbranch refs/heads/x\nworktree /b\nbranch refs/heads/y\n",
       {{"/b", "y"}}},
      {"no final line end", "worktree /a\nbranch refs/heads/x", {{"/a", "x"}}},
      {"record without path skipped",
       "branch refs/heads/x\n\nworktree \n\nworktree /a\n",
       {{"/a", ""}}},
      {"other branch namespaces ignored",
       "worktree /a\nbranch refs/remotes/o/x\nbranch refs/heads/\n",
       {{"/a", ""}}},
      {"prefixes must match whole", "worktree/a\nworktrees /b\nBranch refs/heads/x\n", {}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_worktree_list(c.porcelain), c.expected) << c.name;
  }
}

struct FailureCase {
  const char* name;
  std::string err;
  std::string out;
  std::string expected;
};

TEST(FailureText, TrimmedErrorElseTrimmedOutput) {
  // The blanks trimmed include multi-byte ones: in the unicode row the error consists of nothing
  // else, so the output is used and its x remains.
  const FailureCase cases[] = {
      {"error trimmed", "\n  fatal: not a git repository\r\n", "ignored",
       "fatal: not a git repository"},
      {"blank error uses output", " \r\n\t\n", "\nnothing to commit\n\n", "nothing to commit"},
      {"unicode blanks", "\xC2\xA0\xE3\x80\x80", "\xE2\x80\xA8x\xC2\x85", "x"},
      {"both empty", "", "  \n", ""},
      {"inner line ends kept", "error: a\nhint: b\n", "", "error: a\nhint: b"},
      {"invalid bytes replaced", "bad \xFF\n", "", "bad \xEF\xBF\xBD"},
  };
  for (const FailureCase& c : cases) {
    EXPECT_EQ(failure_text(c.err, c.out), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnix::git
