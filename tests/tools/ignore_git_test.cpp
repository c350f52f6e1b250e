// The walker's reading of ignore files, with the real git as the oracle: a
// table of cases, and random trees and ignore files drawn from a pattern
// grammar. HOME, XDG_CONFIG_HOME and GIT_CONFIG_NOSYSTEM are set for the
// test so that the machine's own git settings do not count.
//
// The random test runs for TARNIX_IGNORE_FUZZ_SECONDS (default 3) or
// TARNIX_IGNORE_FUZZ_CASES cases (default 400; 0 for no bound), whichever
// ends first; TARNIX_IGNORE_FUZZ_SEED repeats a run.

// Rows of the table name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tools/walker.hpp"

namespace fs = std::filesystem;
using tarnix::testing::ScopedEnv;
using tarnix::testing::TempDir;
namespace tools = tarnix::tools;

namespace {

using Paths = std::set<std::string>;

// Returns what the shell command writes to standard output. The exit status is dropped and a pipe
// that cannot be opened gives an empty string, so callers can judge a command by its output alone.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  // Appends by count, not as a C string, because the output of git_shown's command has NUL bytes
  // between names.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The files git shows as untracked and not ignored.
Paths git_shown(const fs::path& repo) {
  // With -z git prints names as raw bytes, ended by NUL. Without it, names with unusual bytes come
  // quoted and would not equal the walker's paths.
  const auto out =
      run("git -C '" + repo.string() + "' ls-files -z --others --exclude-standard 2>/dev/null");
  Paths shown;
  // For "a\0b/c\0" the first pass finds the NUL at 1, stores "a" and moves to 2; the second finds
  // it at 5, stores "b/c" and moves to 6, the size, which ends the loop. A last name without a NUL
  // is taken to the end of the text.
  for (std::size_t start = 0; start < out.size();) {
    const auto end = out.find('\0', start);
    shown.insert(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return shown;
}

// The regular files the project's walker yields from `start`, relative to
// `repo`.
Paths walker_shown(const fs::path& repo, const fs::path& start) {
  Paths shown;
  auto walker = tools::new_project_walker(start);
  while (const auto entry = walker.next()) {
    // Folders are left out because git's list names files. Paths are made relative to the
    // repository and not to the start, so a walk from "d" still gives "d/a", the form git uses.
    if (entry->type == tools::EntryType::File)
      shown.insert(entry->path.lexically_relative(repo).string());
  }
  return shown;
}

// True when any component begins with a dot: ".h/a" by the first test, "d/.gitignore" by the
// second.
bool hidden(const std::string& path) {
  return path.starts_with('.') || path.find("/.") != std::string::npos;
}

// Creates missing parent folders and replaces an existing file. The content goes out by size, so
// NUL bytes reach the disk. The ASSERT leaves only this function, so a failed open marks the test
// as failed but the caller carries on.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  FILE* f = fopen(path.string().c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

// A home folder of its own for git and for the walker.
class GitHome : public ::testing::Test {
 protected:
  // Has to stay the first member: the guards below take their values from its path, and members
  // are built in order of declaration and destroyed in reverse.
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_.path() / ".config").c_str()};
  ScopedEnv nosystem_env_{"GIT_CONFIG_NOSYSTEM", "1"};
  // A value inherited from the shell would make git read that file in place of the .gitconfig in
  // the test's home.
  ScopedEnv global_env_{"GIT_CONFIG_GLOBAL", nullptr};
  // An inherited GIT_DIR would send git to another repository than the one given with -C.
  ScopedEnv dir_env_{"GIT_DIR", nullptr};

  // Writes `relative` below the repository, or below the home folder when
  // it starts with "~/".
  void put(const fs::path& repo, const std::string& relative, const std::string& content) {
    // "~/ex" loses its first two characters and lands in the home folder as "ex"; anything else,
    // such as ".git/config", goes below the repository.
    write_file(relative.starts_with("~/") ? home_.path() / relative.substr(2) : repo / relative,
               content);
  }
};

// One question put to both git and the walker. A row holds no expected verdict, since git supplies
// it when the test runs.
struct Row {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // "~/" for the home folder
  std::string path;                                        // the file whose fate is compared
  // Turns the comparison round: the walker must give the opposite of git's answer, so such a row
  // also fails when the two come to agree.
  bool on_purpose = false;    // the project differs from git here by design
  std::string start;          // the walk's start below the repository
  std::string link_from;      // a symbolic link made in the repository ...
  // Taken relative to the home folder as it stands, so it is written without "~/".
  std::string link_to;        // ... to this file of the home folder
  std::string global_config;  // GIT_CONFIG_GLOBAL, below the home folder
};

TEST_F(GitHome, TableAgainstGit) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string ex = "~/ex";
  // The row with a NUL passes the length 8 because the string would otherwise end after "foo".
  // Names such as "a\xFF" "b" are split so that the "b" is not read as a further hex digit.
  const Row rows[] = {
      {"a byte-order mark in .gitignore", {{".gitignore", bom + "a.log\n"}}, "a.log"},
      {"a byte-order mark in info/exclude", {{".git/info/exclude", bom + "a.log\n"}}, "a.log"},
      {"a byte-order mark in the global file",
       {{"~/.config/git/ignore", bom + "a.log\n"}},
       "a.log"},
      {"a byte-order mark in .ignore", {{".ignore", bom + "a.log\n"}}, "a.log", true},
      {"a star over a name that is not UTF-8", {{".gitignore", "*.log\n"}}, "\xFF.log"},
      {"a pattern that is not UTF-8",
       {{".gitignore", "\xFE*\n"}},
       "\xFE"
       "a"},
      {"a question mark over a byte that is not UTF-8",
       {{".gitignore", "a?b\n"}},
       "a\xFF"
       "b"},
      {"a double star over a name that is not UTF-8", {{".gitignore", "x/**\n"}}, "x/\xFF"},
      {"an escaped backslash before a trailing space", {{".gitignore", "a\\\\ \n"}}, "a\\"},
      {"an escaped trailing space", {{".gitignore", "a\\ \n"}}, "a "},
      {"three stars as a component", {{".gitignore", "***/b\n"}}, "x/y/b"},
      {"three stars at the top", {{".gitignore", "***/b\n"}}, "b"},
      {"two stars before an escaped slash", {{".gitignore", "**\\/b\n"}}, "x/b"},
      {"two stars before an escaped slash, at the top", {{".gitignore", "**\\/b\n"}}, "b"},
      {"two stars inside a name", {{".gitignore", "a**/b\n"}}, "ax/y/b"},
      {"a reversed range, negated", {{".gitignore", "[!c-a]\n"}}, "x"},
      {"a reversed range", {{".gitignore", "[c-a]\n"}}, "b"},
      {"an unknown character class", {{".gitignore", "a[[:bogus:]]\n"}}, "ab]"},
      {"a slash inside a class", {{".gitignore", "a[/]b\n"}}, "a/b"},
      {"a NUL byte inside a line", {{".gitignore", std::string("foo\0bar\n", 8)}}, "foo"},
      {"CR LF line ends", {{".gitignore", "a.log\r\nb.log \r\n"}}, "b.log"},
      {"an unclosed class", {{".gitignore", "[ab\n*.txt\n"}}, "a.txt"},
      {"a re-include under an ignored folder", {{".gitignore", "d/\n!d/a\n"}}, "d/a"},
      {"a deeper file overrides",
       {{".gitignore", "*.log\n"}, {"d/.gitignore", "!a.log\n"}},
       "d/a.log"},
      {"info/exclude below .gitignore",
       {{".gitignore", "!a.log\n"}, {".git/info/exclude", "*.log\n"}},
       "a.log"},
      {"case matters", {{".gitignore", "*.LOG\n"}}, "a.log"},
      {"a .gitignore that is a link is not followed",
       {{"~/outside", "a.log\n"}},
       "a.log",
       false,
       "",
       ".gitignore",
       "outside"},
      {"core.excludesFile on the header's line",
       {{"~/.gitconfig", "[core] excludesFile = ~/ex\n"}, {ex, "a.log\n"}},
       "a.log"},
      {"a subsection is another section",
       {{"~/.gitconfig", "[core \"x\"]\n\texcludesFile = ~/ex\n"}, {ex, "a.log\n"}},
       "a.log"},
      {"an old-style subsection is another section",
       {{"~/.gitconfig", "[core.x]\n\texcludesFile = ~/ex\n"}, {ex, "a.log\n"}},
       "a.log"},
      {"an included file",
       {{"~/.gitconfig", "[include]\n\tpath = more\n"},
        {"~/more", "[core]\n\texcludesfile = \"~/ex\" ; note\n"},
        {ex, "a.log\n"}},
       "a.log"},
      {"a value continued on the next line",
       {{"~/.gitconfig", "[core]\n\texcludesFile = ~/e\\\nx\n"}, {ex, "a.log\n"}},
       "a.log"},
      {"the XDG configuration file",
       {{"~/.config/git/config", "[Core]\nExcludesFile = ~/ex\n"}, {ex, "a.log\n"}},
       "a.log"},
      {"GIT_CONFIG_GLOBAL",
       {{"~/.gitconfig", "[core]\nexcludesFile = ~/none\n"},
        {"~/other", "[core]\nexcludesFile = ~/ex\n"},
        {ex, "a.log\n"}},
       "a.log",
       false,
       "",
       "",
       "",
       "other"},
      {"the repository's own configuration",
       {{".git/config", "[core]\n\trepositoryformatversion = 0\n\texcludesFile = ~/ex\n"},
        {ex, "a.log\n"}},
       "a.log"},
      // The rules that stay different on purpose.
      {"the start path is never filtered", {{".gitignore", "d/\n"}}, "d/a", true, "d"},
      {"hidden entries are never entered", {}, ".h/a", true},
      {"always-skipped folders are never entered", {}, "node_modules/a", true},
      {".ignore ranks over .gitignore",
       {{".gitignore", "*.log\n"}, {".ignore", "!a.log\n"}},
       "a.log",
       true},
      {"a question mark takes a whole character",
       {{".gitignore", "a?b\n"}},
       "a\xC3\xA9"
       "b",
       true},
      {"a class takes a whole character", {{".gitignore", "[\xC3\xA9]\n"}}, "\xC3\xA9", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The fixture is built once for the whole table, so a .gitconfig left by one row would steer
    // the rows after it. Only the contents go, as HOME still points at the folder itself.
    for (const auto& entry : fs::directory_iterator(home_.path())) fs::remove_all(entry.path());
    TempDir repo;
    // A quiet init prints nothing when it succeeds. Sending errors to the same stream turns a
    // missing or failing git into a failed test rather than a comparison of empty lists.
    ASSERT_EQ(run("git init -q '" + repo.path().string() + "' 2>&1"), "");
    // Comes after init, because rows may replace files that init creates, such as .git/config and
    // .git/info/exclude.
    for (const auto& [relative, content] : row.files) put(repo.path(), relative, content);
    write_file(repo.path() / row.path, "x\n");
    if (!row.link_from.empty())
      fs::create_symlink(home_.path() / row.link_to, repo.path() / row.link_from);
    // Lives until the end of the row, so the override does not reach the next one. Rows without a
    // global_config leave it empty.
    std::optional<ScopedEnv> global;
    if (!row.global_config.empty())
      global.emplace("GIT_CONFIG_GLOBAL", (home_.path() / row.global_config).c_str());

    const bool by_git = git_shown(repo.path()).contains(row.path);
    const bool by_walker = walker_shown(repo.path(), repo.path() / row.start).contains(row.path);
    // For ".h/a" git shows the file, so by_git is true, and on_purpose makes false the expected
    // value for the walker.
    EXPECT_EQ(by_walker, row.on_purpose ? !by_git : by_git)
        << row.path << (by_git ? " is shown by git" : " is ignored by git");
  }
}

// Random trees and ignore files. Trees hold no hidden entries and no
// always-skipped folders. A case either uses names with bytes that are not
// UTF-8 and any pattern, or names with multi-byte characters and patterns
// without `?` and classes, so that the one deliberate difference in matching
// (a whole character against one byte) never arises.
class RandomCase {
 public:
  // Keeps a reference to the generator, so that each case continues the same sequence. With a
  // copy, the caller's generator would not advance and every case would be the same.
  explicit RandomCase(std::mt19937& rng) : rng_(rng), bytes_(pick(2) == 0) {}

  // Gives 1 to 12 paths, each at most two folders deep. Duplicates and clashes such as "a" beside
  // "a/b" can occur, and the caller has to sort them out.
  std::vector<std::string> files() {
    const std::vector<std::string> folders = {
        "a", "b", "d", "x", "ab", "a b", bytes_ ? "\xFF" : "\xC3\xA9"};
    // Names like "*", "#a", "!a" and "[ab]" are real files here, so that escaped patterns have
    // something to match literally.
    const std::vector<std::string> names = {"a",
                                            "b",
                                            "ab",
                                            "ba",
                                            "x",
                                            "a.log",
                                            "b.log",
                                            "a.txt",
                                            "a b",
                                            "a ",
                                            "*",
                                            "#a",
                                            "!a",
                                            "[ab]",
                                            "a\\",
                                            "ab]",
                                            bytes_ ? "\xFF" : "\xC3\xA9",
                                            bytes_ ? "a\xFE.log" : "a\xC3\xA9.log"};
    std::vector<std::string> out;
    const int count = 1 + pick(12);
    for (int i = 0; i < count; ++i) {
      std::string path;
      const int depth = pick(3);
      for (int d = 0; d < depth; ++d) path += folders[pick(folders.size())] + "/";
      out.push_back(path + names[pick(names.size())]);
    }
    return out;
  }

  // Builds 1 to 5 lines, with a byte-order mark in about one file of eight and CR LF after about
  // one line in six, mixed freely with plain line ends.
  std::string ignore_file() {
    std::string text = pick(8) == 0 ? "\xEF\xBB\xBF" : "";
    const int lines = 1 + pick(5);
    for (int i = 0; i < lines; ++i) {
      text += line();
      text += pick(6) == 0 ? "\r\n" : "\n";
    }
    return text;
  }

  // Gives a number from 0 to n - 1. n must be at least 1, because 0 - 1 wraps to the largest
  // value. The standard leaves the distribution's method to the library, so a seed repeats a run
  // only with the same standard library.
  int pick(std::size_t n) {
    return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_));
  }

 private:
  std::string line() {
    // Three of the 14 draws give a comment, an empty line or a line with a NUL byte; the other 11
    // go on to build a pattern.
    switch (pick(14)) {
      case 0:
        return "# a comment";
      case 1:
        return "";
      case 2:
        return std::string("a\0b", 3);
      default:
        break;
    }
    std::string out;
    if (pick(4) == 0) out += "!";
    if (pick(4) == 0) out += "/";
    const int parts = 1 + pick(3);
    for (int i = 0; i < parts; ++i) {
      // About one separator in eight is an escaped slash, which sets "a\/b" against "a/b".
      if (i > 0) out += pick(8) == 0 ? "\\/" : "/";
      out += component();
    }
    if (pick(5) == 0) out += "/";
    // Two plain spaces at the end are dropped by git, whereas a backslash and a space keep that
    // space in the pattern. Both forms must come last on the line to have this meaning.
    if (pick(6) == 0) out += pick(2) ? "  " : "\\ ";
    return out;
  }

  std::string component() {
    // Atoms are joined with no check that the result is well formed, so "*" and "**" may become
    // "***", and "[!" may stay unclosed or be closed by a later "]".
    std::vector<std::string> atoms = {"a",  "b",   "x",   "d",    "ab",  ".log", "log", " ", "*",
                                      "**", "***", "\\*", "\\\\", "\\#", "\\!",  "#",   "!", "]"};
    if (bytes_) {
      atoms.insert(atoms.end(), {"?", "[ab]", "[!a]", "[a-c]", "[c-a]", "[!c-a]", "[]a]",
                                 "[[:alpha:]]", "[[:bogus:]]", "[/]", "[\\]]", "[a-]", "[!", "\xFF",
                                 "\xFE", "[\xFE-\xFF]", "[a-\xFF]"});
    } else {
      atoms.insert(atoms.end(), {"\xC3\xA9", "a\xC3\xA9"});
    }
    std::string out;
    const int count = 1 + pick(3);
    for (int i = 0; i < count; ++i) out += atoms[pick(atoms.size())];
    return out;
  }

  // Declared before bytes_ because the constructor draws bytes_ through pick, which already needs
  // this reference.
  std::mt19937& rng_;
  bool bytes_;
};

// Makes names and patterns readable in a failure message. The backslash is escaped as well, so
// "\xFF" in the output can only stand for that byte and never for four typed characters. The loop
// variable is unsigned because a negative char would print as more than two digits.
std::string shown_bytes(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// An empty variable counts as unset. Text that does not start with a number reads as 0, which for
// the case limit means no bound.
long env_number(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

TEST_F(GitHome, RandomTreesAgainstGit) {
  const long seconds = env_number("TARNIX_IGNORE_FUZZ_SECONDS", 3);
  const long max_cases = env_number("TARNIX_IGNORE_FUZZ_CASES", 400);
  const auto seed =
      static_cast<unsigned>(env_number("TARNIX_IGNORE_FUZZ_SEED", std::random_device()()));
  std::mt19937 rng(seed);
  // One repository serves all cases, so init runs once. In return, the loop has to clear
  // everything that an earlier case left behind.
  TempDir repo;
  ASSERT_EQ(run("git init -q '" + repo.path().string() + "' 2>&1"), "");
  const auto global = home_.path() / ".config" / "git" / "ignore";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long cases = 0;
  // The clock is read only between cases, so a case that has begun is finished even past the
  // deadline.
  for (; (max_cases == 0 || cases < max_cases) && std::chrono::steady_clock::now() < deadline;
       ++cases) {
    for (const auto& entry : fs::directory_iterator(repo.path()))
      if (entry.path().filename() != ".git") fs::remove_all(entry.path());
    RandomCase gen(rng);
    std::string described;
    // Writes an ignore file and records it for the failure message. Tree files go through
    // write_file instead, as they are listed by name further down.
    const auto place = [&](const fs::path& path, const std::string& content) {
      write_file(path, content);
      described += "  " + shown_bytes(path.string()) + ": " + shown_bytes(content) + "\n";
    };
    // Holds the top as "" and then the parent of each file written, with a trailing "/". A folder
    // with several files appears several times and is more likely to be drawn.
    std::vector<std::string> folders = {""};
    for (const auto& file : gen.files()) {
      std::error_code ec;
      fs::create_directories((repo.path() / file).parent_path(), ec);
      // Skips paths that clash with earlier ones. After a file "a", the path "a/b" fails in
      // create_directories and sets ec; after "a/b", the path "a" already exists as a folder; an
      // exact duplicate exists too.
      if (ec || fs::exists(repo.path() / file)) continue;
      write_file(repo.path() / file, "x\n");
      const auto parent = fs::path(file).parent_path().string();
      if (!parent.empty()) folders.push_back(parent + "/");
    }
    described.clear();
    described += "  tree:";
    for (const auto& entry : fs::recursive_directory_iterator(repo.path())) {
      const auto rel = entry.path().lexically_relative(repo.path()).string();
      if (!rel.starts_with(".git")) described += " [" + shown_bytes(rel) + "]";
    }
    described += "\n";
    place(repo.path() / ".gitignore", gen.ignore_file());
    if (gen.pick(2) == 0) {
      const auto& folder = folders[gen.pick(folders.size())];
      // Drawing "" means no second file, since the top has its .gitignore already.
      if (!folder.empty()) place(repo.path() / folder / ".gitignore", gen.ignore_file());
    }
    // Empties what the previous case may have written here; otherwise its rules would still apply
    // without appearing in the message.
    write_file(repo.path() / ".git" / "info" / "exclude", "");
    if (gen.pick(3) == 0) place(repo.path() / ".git" / "info" / "exclude", gen.ignore_file());
    // The same reset for the global file. Removing a file that is not there is no error, which
    // covers the first case.
    fs::remove(global);
    if (gen.pick(3) == 0) place(global, gen.ignore_file());

    Paths expected;
    // Git lists the .gitignore files themselves, which the walker passes over as hidden. Only
    // git's side is filtered, so a hidden path from the walker would still show up as a
    // difference.
    for (const auto& path : git_shown(repo.path()))
      if (!hidden(path)) expected.insert(path);
    const auto got = walker_shown(repo.path(), repo.path());
    if (got != expected) {
      std::string diff;
      for (const auto& p : expected)
        if (!got.contains(p)) diff += "  git shows, the walker hides: " + shown_bytes(p) + "\n";
      for (const auto& p : got)
        if (!expected.contains(p))
          diff += "  the walker shows, git hides: " + shown_bytes(p) + "\n";
      // Ends the test at the first case that differs. Running again with the printed seed reaches
      // it, provided that the limits on time and cases allow that many; cases count from 0.
      FAIL() << "seed " << seed << ", case " << cases << "\n" << described << diff;
    }
  }
  RecordProperty("cases", std::to_string(cases));
  // Without this, a run whose time is already up at the start would pass with nothing compared.
  EXPECT_GT(cases, 0);
}

}  // namespace
