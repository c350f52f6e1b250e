/*
 * Runs the project walker, the glob and the text search on small trees written into temporary
 * folders. Fixed trees pin the ignore rules, the treatment of links, the limits and the messages.
 * Generated trees check that a TaskPool of any tested size changes neither order nor content, and
 * that the search agrees with reference_search, a plain per-line version. Both of those use the
 * same walker, so a wrong walk would not show in that comparison; the walker's own tests have to
 * catch it.
 */
#include "tools/file_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/temp_dir.hpp"
#include "tools/builtin_runner.hpp"
#include "tools/text_files.hpp"
#include "tools/walker.hpp"

namespace fs = std::filesystem;
using tarnix::CancelToken;
using tarnix::TaskPool;
using tarnix::testing::TempDir;
namespace tools = tarnix::tools;

namespace {

// The limit of 4000 is far above the size of the trees used here, so nothing is cut. A failed
// lookup is reported and then gives an empty list, so the caller's comparison can still run.
std::vector<std::string> all_files(const fs::path& project, const fs::path& base) {
  auto found = tools::glob_files(project, base, "**/*", 4000);
  EXPECT_TRUE(found);
  return found.value_or(std::vector<std::string>{});
}

// Folds both outcomes into one string, so a single comparison checks either the matches or the
// message. It passes no pool.
std::string search(const fs::path& project, const fs::path& path, const std::string& pattern,
                   std::optional<std::string> glob = std::nullopt, bool ignore_case = false) {
  auto result = tools::search_files(project, path, pattern, glob, ignore_case, CancelToken());
  return result ? *result : "error: " + result.error().message;
}

// A git work tree with ignore files at two depths, the exclude file, hidden
// entries and the folders that are never entered.
class IgnoreTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp.path() / ".git" / "info");
    tmp.write(".git/info/exclude", "excluded.txt\n");
    // The slash in front ties the second rule to the top folder: build/x.txt is dropped while
    // src/build/y.txt stays.
    tmp.write(".gitignore", "*.log\n/build/\n");
    // Wins over the "*.log" of .gitignore, so special.log is listed and a.log is not.
    tmp.write(".ignore", "!special.log\n");
    // The deeper file overrules the one above for sub.log alone; sub/other.log still falls under
    // the top "*.log". Its local.txt rule reaches no higher than sub, so the local.txt at the top
    // stays.
    tmp.write("sub/.gitignore", "!sub.log\nlocal.txt\n");
    for (const char* name :
         {"a.log", "important.txt", "special.log", "excluded.txt", "local.txt", "build/x.txt",
          "src/build/y.txt", "sub/sub.log", "sub/other.log", "sub/local.txt", "sub/deep/z.txt",
          ".hidden/h.txt", ".env", "node_modules/m.js", "vendor/v.go", "target/t.rs",
          "other/vendor", "other/target"})
      tmp.write(name, "x\n");
  }
  TempDir tmp;
};

TEST_F(IgnoreTree, WalkHonoursIgnoreFilesAndSkippedFolders) {
  EXPECT_EQ(all_files(tmp.path(), tmp.path()),
            (std::vector<std::string>{"important.txt", "local.txt", "other/target", "other/vendor",
                                      "special.log", "src/build/y.txt", "sub/deep/z.txt",
                                      "sub/sub.log"}));
}

TEST_F(IgnoreTree, IgnoreFilesAboveTheStartCount) {
  EXPECT_EQ(all_files(tmp.path(), tmp.path() / "sub"),
            (std::vector<std::string>{"sub/deep/z.txt", "sub/sub.log"}));
}

// Folders that are passed over on the way down, by name or because they are hidden, are listed
// when the walk starts in them.
TEST_F(IgnoreTree, StartPathIsNeverFiltered) {
  EXPECT_EQ(all_files(tmp.path(), tmp.path() / "vendor"),
            (std::vector<std::string>{"vendor/v.go"}));
  EXPECT_EQ(all_files(tmp.path(), tmp.path() / ".hidden"),
            (std::vector<std::string>{".hidden/h.txt"}));
}

// There is no .git here, so "*.txt" has no effect and a.txt is listed, while .ignore works without
// a repository and drops b.tmp.
TEST(ProjectWalker, GitignoreCountsOnlyInARepository) {
  TempDir tmp;
  tmp.write(".gitignore", "*.txt\n");
  tmp.write(".ignore", "*.tmp\n");
  tmp.write("a.txt", "");
  tmp.write("b.tmp", "");
  EXPECT_EQ(all_files(tmp.path(), tmp.path()), (std::vector<std::string>{"a.txt"}));
}

TEST(ProjectWalker, NestedRepositoryStandsAlone) {
  TempDir tmp;
  fs::create_directory(tmp.path() / ".git");
  tmp.write(".gitignore", "*.txt\n");
  // Here .git is a file that points to the real folder, relative to inner. The exclude file found
  // there drops b.md, and the outer "*.txt" stops at the inner repository, so a.txt stays although
  // top.txt goes.
  tmp.write("inner/.git", "gitdir: ../.git-inner\n");
  tmp.write(".git-inner/info/exclude", "*.md\n");
  tmp.write("inner/a.txt", "");
  tmp.write("inner/b.md", "");
  tmp.write("top.txt", "");
  EXPECT_EQ(all_files(tmp.path(), tmp.path()), (std::vector<std::string>{"inner/a.txt"}));
}

TEST(ProjectWalker, LinksAreNeverFollowed) {
  TempDir outside;
  outside.write("secret.txt", "x\n");
  TempDir tmp;
  tmp.write("a.txt", "x\n");
  fs::create_directory_symlink(outside.path(), tmp.path() / "out");
  // Points back to the tree itself, so a walk that followed it would go round and round.
  fs::create_directory_symlink(tmp.path(), tmp.path() / "loop");
  fs::create_symlink(tmp.path() / "a.txt", tmp.path() / "alias.txt");

  std::set<std::pair<std::string, tools::EntryType>> seen;
  auto walker = tools::new_project_walker(tmp.path());
  // The bound turns a walk that does not end into a failed comparison instead of a hang.
  for (int i = 0; i < 100; ++i) {
    auto entry = walker.next();
    if (!entry) break;
    seen.emplace(entry->path.filename().string(), entry->type);
  }
  // The walk reports the start folder too, and links under their own type instead of that of their
  // target.
  const std::set<std::pair<std::string, tools::EntryType>> expected = {
      {tmp.path().filename().string(), tools::EntryType::Folder},
      {"a.txt", tools::EntryType::File},
      {"out", tools::EntryType::Link},
      {"loop", tools::EntryType::Link},
      {"alias.txt", tools::EntryType::Link}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(all_files(tmp.path(), tmp.path()), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(search(tmp.path(), tmp.path(), "x"), "a.txt:1: x");
}

TEST(ProjectWalker, SameOrderWhateverTheHelpers) {
  TempDir tmp;
  fs::create_directory(tmp.path() / ".git");
  tmp.write(".gitignore", "*.log\n");
  std::mt19937 rng(5);
  for (int i = 0; i < 400; ++i) {
    std::string path;
    for (int d = static_cast<int>(rng() % 4); d > 0; --d)
      path += "d" + std::to_string(rng() % 5) + "/";
    tmp.write(path + "f" + std::to_string(i) + (i % 5 == 0 ? ".log" : ".txt"), "");
    // Every fiftieth file brings rules that let logs back in and drop names starting with f1, so
    // the rules differ from folder to folder and a helper using the wrong ones would change the
    // list.
    if (i % 50 == 0) tmp.write(path + ".gitignore", "!*.log\nf1*\n");
  }
  const auto walk = [&](TaskPool* pool) {
    std::vector<std::pair<std::string, std::size_t>> seen;
    tools::ProjectWalker walker(tmp.path(), pool);
    while (const auto entry = walker.next()) seen.emplace_back(entry->path.string(), entry->depth);
    return seen;
  };
  const auto alone = walk(nullptr);
  // Two empty walks would also be equal, so the comparisons below need a list of some size.
  EXPECT_GT(alone.size(), 100u);
  for (std::size_t size : {1u, 12u}) {
    TaskPool pool(size);
    EXPECT_EQ(walk(&pool), alone) << size;
    // Here the walk itself occupies a thread of the pool it may use for help. With a pool of one
    // thread no other is left, so waiting for a helper to start would hang.
    EXPECT_EQ(pool.submit([&] { return walk(&pool); }).get(), alone) << size << " on the pool";
  }
}

// A folder is dropped by its exact name: a file called vendor stays, and so does a folder called
// Vendor. The last name is not valid UTF-8 and must simply be kept.
TEST(KeepWalkEntry, DropsOnlyTheNamedFolders) {
  using T = tools::EntryType;
  EXPECT_FALSE(tools::keep_walk_entry({"/p/node_modules", T::Folder, 1}));
  EXPECT_FALSE(tools::keep_walk_entry({"/p/.git", T::Folder, 1}));
  EXPECT_TRUE(tools::keep_walk_entry({"/p/vendor", T::File, 1}));
  EXPECT_TRUE(tools::keep_walk_entry({"/p/Vendor", T::Folder, 1}));
  EXPECT_TRUE(tools::keep_walk_entry({"/p/\xff", T::Folder, 1}));
}

TEST(GlobFiles, PathsRelativeToBaseAndProject) {
  TempDir tmp;
  tmp.write("src/a.ts", "");
  tmp.write("src/lib/b.ts", "");
  tmp.write("docs/c.md", "");
  tmp.write("docs/deep/d.md", "");
  const auto src = tmp.path() / "src";
  EXPECT_EQ(*tools::glob_files(tmp.path(), src, "src/*.ts", 500), std::vector<std::string>{});
  EXPECT_EQ(*tools::glob_files(tmp.path(), src, "*.ts", 500),
            (std::vector<std::string>{"src/a.ts", "src/lib/b.ts"}));
  EXPECT_EQ(*tools::glob_files(tmp.path(), tmp.path(), "*.md", 500),
            (std::vector<std::string>{"docs/c.md", "docs/deep/d.md"}));
  // With a slash in the pattern, "*" stays within one folder, so docs/deep/d.md is not matched.
  EXPECT_EQ(*tools::glob_files(tmp.path(), tmp.path(), "docs/*.md", 500),
            (std::vector<std::string>{"docs/c.md"}));

  EXPECT_EQ(*tools::run_glob(tmp.path(), {"*.ts", src}), "src/a.ts\nsrc/lib/b.ts");
  EXPECT_EQ(*tools::run_glob(tmp.path(), {"*.ts", tmp.path() / "missing"}), "No files match.");
  EXPECT_EQ(tools::run_glob(tmp.path(), {"[x", tmp.path()}).error().message,
            "Bad pattern: unclosed character class; missing ']'");
}

// Which 500 of the 510 files come back is left open; the test asks for sorted paths without
// duplicates.
TEST(GlobFiles, StopsAtTheLimitAndSorts) {
  TempDir tmp;
  for (int i = 0; i < 510; ++i) tmp.write("f/" + std::to_string(i) + ".txt", "");
  auto found = tools::glob_files(tmp.path(), tmp.path(), "*.txt", 500);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 500u);
  EXPECT_TRUE(std::is_sorted(found->begin(), found->end()));
  EXPECT_EQ(std::set<std::string>(found->begin(), found->end()).size(), 500u);
}

TEST(SearchFiles, LinesAndLimits) {
  TempDir tmp;
  tmp.write("a.txt", "one\r\nTwo match\r\nthree\nmatch four");
  const std::string long_line(1000, 'x');
  std::string wide;
  // Two bytes per character show that the cut counts characters, not bytes: 300 characters are
  // "match" and 295 letters on the first line, but 600 bytes on the second, whose match lies
  // beyond the part shown.
  for (int i = 0; i < 1000; ++i) wide += "\xC3\xA9";
  tmp.write("long.txt", "match" + long_line + "\n" + wide + "match\n");
  // The zero byte is added as a std::string of length one because a literal "\0" would append
  // nothing. It comes after the match, and still the file yields none.
  tmp.write("bin.dat", "match\n" + std::string(1, '\0'));
  tmp.write(".env", "match=secret\n");

  EXPECT_EQ(search(tmp.path(), tmp.path() / "a.txt", "match"),
            "a.txt:2: Two match\na.txt:4: match four");
  EXPECT_EQ(search(tmp.path(), tmp.path() / "a.txt", "^two", std::nullopt, true),
            "a.txt:2: Two match");
  EXPECT_EQ(search(tmp.path(), tmp.path() / "a.txt", "match$"),
            "a.txt:2: Two match");  // CR removed
  EXPECT_EQ(
      search(tmp.path(), tmp.path() / "long.txt", "match"),
      "long.txt:1: match" + long_line.substr(0, 295) + "\nlong.txt:2: " + wide.substr(0, 600));
  EXPECT_EQ(search(tmp.path(), tmp.path() / "bin.dat", "match"), "No matches.");
  // A folder search passes over secret files; naming the file searches it.
  EXPECT_EQ(search(tmp.path(), tmp.path(), "secret"), "No matches.");
  EXPECT_EQ(search(tmp.path(), tmp.path() / ".env", "secret"), ".env:1: match=secret");
  EXPECT_EQ(search(tmp.path(), tmp.path() / "missing", "x"), "No matches.");
}

TEST(SearchFiles, GlobFilterSeesProjectPaths) {
  TempDir tmp;
  tmp.write("src/a.ts", "hit\n");
  tmp.write("src/b.js", "hit\n");
  tmp.write("src/lib/c.ts", "hit\n");
  EXPECT_EQ(search(tmp.path(), tmp.path() / "src", "hit", "src/*.ts"), "src/a.ts:1: hit");
  EXPECT_EQ(search(tmp.path(), tmp.path() / "src", "hit", "[bad"),
            "error: Bad pattern: unclosed character class; missing ']'");
}

TEST(SearchFiles, MatchLimit) {
  TempDir tmp;
  std::string text;
  std::string expected;
  for (int i = 1; i <= 200; ++i) {
    text += "hit\n";
    expected += (i > 1 ? "\n" : "") + std::string("f.txt:") + std::to_string(i) + ": hit";
  }
  tmp.write("f.txt", text);
  EXPECT_EQ(search(tmp.path(), tmp.path(), "hit"), expected);  // no more exist: no note
  // Two matches past the limit give the same 200 lines and a single note, which carries no count.
  tmp.write("f.txt", text + "hit\nhit\n");
  EXPECT_EQ(search(tmp.path(), tmp.path(), "hit"), expected + "\n[more matches not shown]");
}

TEST(SearchFiles, PatternErrors) {
  TempDir tmp;
  EXPECT_EQ(search(tmp.path(), tmp.path(), "("), "error: Bad regular expression: missing ): (");
  // This pattern is well formed, but repeating a large character class a hundred times makes a
  // program beyond the memory RE2 allows, so the failure comes while compiling.
  EXPECT_EQ(search(tmp.path(), tmp.path(), "\\pL{100}"),
            "error: Bad regular expression: pattern too large - compile failed");
}

// The answer line by line as the walk and a plain per-line match give it,
// to hold the fast search to.
std::string reference_search(const fs::path& root, const std::string& pattern, bool ignore_case) {
  RE2::Options options;
  options.set_case_sensitive(!ignore_case);
  const RE2 regex(pattern, options);
  std::vector<std::string> lines;
  auto walker = tools::new_project_walker(root);
  while (const auto entry = walker.next()) {
    if (entry->type != tools::EntryType::File) continue;
    const auto relative = entry->path.lexically_relative(root).generic_string();
    const auto text = tools::read_text_file(entry->path, relative);
    if (!text) continue;
    std::size_t number = 0;
    // A text that ends in a line feed leaves rest empty, so no extra blank line is counted after
    // it.
    for (std::string_view rest = *text; !rest.empty();) {
      ++number;
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // The "\r" belongs to the line ending when a line feed follows; at the end of the text it
      // stays part of the line.
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (RE2::PartialMatch(line, regex))
        lines.push_back(relative + ":" + std::to_string(number) + ": " + std::string(line));
    }
  }
  if (lines.empty()) return "No matches.";
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < 200; ++i) out += (i ? "\n" : "") + lines[i];
  if (lines.size() > 200) out += "\n[more matches not shown]";
  return out;
}

// Many files searched by many threads: the same lines in walk order and the
// same cut as one thread and as a plain line-by-line search.
TEST(SearchFiles, OrderAndCutWhateverTheThreads) {
  TempDir tmp;
  std::mt19937 rng(99);
  // The bytes in front of "ey" are the Kelvin sign, which equals "k" when case is ignored, so
  // "key" must find it then and not otherwise. That literal is split because the "e" would be read
  // as part of the hex escape. "a hit\r" becomes a CR LF line once the line feed is added.
  const char* const kLines[] = {"hit",
                                "HIT here",
                                "a hit\r",
                                "\xE2\x84\xAA"
                                "ey",
                                "key",
                                "h.t",
                                "hiiit",
                                "none",
                                "",
                                "x\xC3\xA9\xC3\xA9y",
                                "tail hit",
                                "not UTF-8 \xFF hit"};
  // About 1,650 lines in 21 folders: common patterns run past the cut at 200 lines, so the order
  // in which files finish must not decide what is kept. Some files are empty, and about a third
  // end without a line feed.
  for (int f = 0; f < 300; ++f) {
    std::string text;
    const int count = static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) text += std::string(kLines[rng() % std::size(kLines)]) + "\n";
    if (rng() % 3 == 0) text += "hit at the end";
    tmp.write("d" + std::to_string(f % 7) + "/s" + std::to_string(f % 3) + "/f" +
                  std::to_string(f) + ".txt",
              text);
  }
  // Patterns without a required text are matched against whole files
  // where a line alone would give the same: those that reach across lines,
  // anchor at the text's ends or need a line without its "\r" show where not.
  const std::pair<const char*, bool> patterns[] = {{"hit", false},
                                                   {"HIT", true},
                                                   {"(?i)hit", false},
                                                   {"hi+t", false},
                                                   {"x*hit$", false},
                                                   {"\\bhit\\b", false},
                                                   {"^$", false},
                                                   {"key", true},
                                                   {"KEY", true},
                                                   {"\xC3\xA9+y", false},
                                                   {"h\\.t", false},
                                                   {"here|tail", false},
                                                   {"none", false},
                                                   {"absent", false},
                                                   {"\\w+t|y$", false},
                                                   {"h.t|^$", false},
                                                   {"t$|^k", true},
                                                   {"\\s*hit", false},
                                                   {"[^x]hit", false},
                                                   {"\\n|end$", false},
                                                   {"\\Ahit|\\w\\z", false},
                                                   {"(?-m)^a|ey$", false},
                                                   {"(?s).hi", false},
                                                   {"i*", false},
                                                   {"[[:alpha:]]{4}", false},
                                                   {"(ab|h)\\w*|\\pL\\pL\\pL", true},
                                                   {"h[^z]*t", false},
                                                   {"e\\s+h|y[^z]", false}};
  for (const auto& [pattern, fold] : patterns) {
    SCOPED_TRACE(pattern);
    const auto expected = reference_search(tmp.path(), pattern, fold);
    const auto alone =
        tools::search_files(tmp.path(), tmp.path(), pattern, std::nullopt, fold, CancelToken());
    ASSERT_TRUE(alone) << alone.error().message;
    EXPECT_EQ(*alone, expected) << "no pool";
    for (std::size_t size : {1u, 3u, 16u}) {
      TaskPool pool(size);
      const auto search = [&] {
        return tools::search_files(tmp.path(), tmp.path(), pattern, std::nullopt, fold,
                                   CancelToken(), &pool);
      };
      const auto outside = search();
      ASSERT_TRUE(outside) << outside.error().message;
      EXPECT_EQ(*outside, expected) << size << " threads";
      // As the tool runs it: on a task of the pool it spreads over.
      EXPECT_EQ(*pool.submit(search).get(), expected) << size << " threads, on the pool";
    }
  }
}

// A long file is matched a window of lines at a time, and line by line once
// too many places found within the text fail alone: the lines are those a
// plain per-line match gives, wherever they lie.
TEST(SearchFiles, LongFilesGiveTheSameLines) {
  TempDir tmp;
  std::string text;
  for (int i = 1; i <= 6000; ++i) {
    if (i % 1499 == 0) {
      text += "\n";
    } else {
      text += "line " + std::to_string(i) + (i % 997 == 0 ? " hit" : " filler z") + "\n";
    }
  }
  tmp.write("long.txt", text + "last 6001h");
  // "\\n|^x" finds a line feed at the end of nearly every line of the text but nothing within a
  // line, so the answer must be "No matches." "h[^z]*t" could run across lines as well.
  for (const char* pattern :
       {"h[^z]*t", "\\n|^x", "^$", "[0-9]{4}h", "1h|99 h", "\\d+ hi", "t\\s+f"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(search(tmp.path(), tmp.path(), pattern),
              reference_search(tmp.path(), pattern, false));
  }
}

TEST(SearchFiles, CancelledSearchStops) {
  TempDir tmp;
  tmp.write("f.txt", "hit\n");
  CancelToken cancel;
  cancel.cancel();
  auto result = tools::run_search(tmp.path(), {"hit", tmp.path(), std::nullopt, false}, cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Stopped.");
  // The same search with a fresh token succeeds, so the failure above comes from the cancelled
  // one.
  EXPECT_EQ(*tools::run_search(tmp.path(), {"hit", tmp.path(), std::nullopt, false}, CancelToken()),
            "f.txt:1: hit");
}

}  // namespace
