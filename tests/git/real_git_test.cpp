// Runs the real git in temporary repositories, isolated from the machine's
// own configuration.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "git/arguments.hpp"
#include "git/runner.hpp"
#include "git/worktrees.hpp"
#include "support/isolated_git.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::git {

// GoogleTest finds this through argument-dependent lookup, so it has to stay outside the unnamed
// namespace below. There the lookup would miss it and failed comparisons of worktrees would be
// hard to read.
void PrintTo(const Worktree& w, std::ostream* os) {
  *os << "{" << w.path << " | " << w.branch << " | " << (w.ours ? "ours" : "not ours") << "}";
}

namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Members are set up in the order declared and undone in reverse, so the environment is in place
// before a test body runs git and outlasts the temporary folder.
class Git : public ::testing::Test {
 protected:
  // Runs git in `folder` and expects it to succeed.
  std::string git(const fs::path& folder, const Arguments& arguments) {
    Result<std::string> out = run_git(folder, arguments);
    // The message is built only on failure, so error() is not touched after a success. A failure
    // is recorded without ending the test, and the caller then gets an empty string.
    EXPECT_TRUE(out.has_value()) << arguments.front() << ": " << out.error().message;
    return out.value_or("");
  }

  // A repository in `folder` with one commit on "main".
  void make_repo(const fs::path& folder) {
    fs::create_directories(folder);
    // Naming the branch keeps the tests independent of git's default, as later checks expect
    // "main".
    git(folder, {"init", "-q", "-b", "main"});
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // git adds it.
    std::ofstream(folder / "a.txt") << "one\n";
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "first"});
  }

  // fs::canonical throws if the path does not exist, so this works for existing folders only.
  static std::string canon(const fs::path& p) { return fs::canonical(p).string(); }

  testing::IsolatedGit git_env_;
  // A GIT_DIR inherited from the caller would point every command at that repository instead of
  // the one in the folder.
  ScopedEnv git_dir_{"GIT_DIR", nullptr};
  ScopedEnv ceiling_{"GIT_CEILING_DIRECTORIES", nullptr};
  TempDir dir_;
};

TEST_F(Git, SuccessKeepsOutputAsWritten) {
  const fs::path repo = dir_.path() / "r";
  make_repo(repo);
  std::ofstream(repo / "\xC3\xA9.txt") << "x\n";
  // Final line end kept; names outside ASCII are not quoted.
  EXPECT_EQ(git(repo, {"status", "--porcelain=v1", "--untracked-files=all"}), "?? \xC3\xA9.txt\n");
  EXPECT_EQ(git(repo, {"log", "-1", "--format=%s"}), "first\n");
  // git never asks on a terminal.
  EXPECT_EQ(git(repo, {"-c", "alias.prompt=!printenv GIT_TERMINAL_PROMPT", "prompt"}), "0\n");
}

TEST_F(Git, FailureGivesTrimmedErrorOrOutput) {
  const fs::path outside = dir_.path() / "plain";
  fs::create_directories(outside);
  // Stops git's upward search at the temporary folder; otherwise a repository further up would
  // make the status call succeed.
  ScopedEnv stop{"GIT_CEILING_DIRECTORIES", dir_.path().c_str()};
  Result<std::string> r = run_git(outside, {"status"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "fatal: not a git repository (or any of the parent directories): .git");

  const fs::path repo = dir_.path() / "r";
  make_repo(repo);
  // Nothing to commit: git says so on standard output only.
  r = run_git(repo, commit_arguments("again"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "On branch main\nnothing to commit, working tree clean");
}

TEST_F(Git, OutsideValuesStayValues) {
  const fs::path repo = dir_.path() / "r";
  make_repo(repo);

  // A message that looks like an option is the message.
  std::ofstream(repo / "b.txt") << "b\n";
  git(repo, add_all_arguments());
  git(repo, commit_arguments("--amend"));
  // Two commits show that the text was taken as a message. As an option, --amend would have
  // replaced "first" and left one.
  EXPECT_EQ(git(repo, {"log", "--format=%s"}), "--amend\nfirst\n");

  // File names with option dashes and pattern characters name only that file.
  std::ofstream(repo / "-n") << "n\n";
  std::ofstream(repo / "[ab].txt") << "p\n";
  git(repo, add_all_arguments());
  git(repo, commit_arguments("more"));
  std::ofstream(repo / "-n") << "changed\n";
  std::ofstream(repo / "a.txt") << "changed\n";
  EXPECT_TRUE(run_git(repo, tracked_arguments("-n")).has_value());
  // Read as a pattern this would match a.txt and b.txt, which are tracked. Read literally it names
  // no file, so the command fails.
  EXPECT_FALSE(run_git(repo, tracked_arguments("[ab].tx?")).has_value());
  EXPECT_NE(git(repo, diff_arguments("-n", HasCommit::Yes)).find("+changed"), std::string::npos);
  // a.txt has changed and [ab].txt has not. An empty diff therefore means the brackets were not
  // treated as a pattern; the same holds for the star below.
  EXPECT_EQ(git(repo, diff_arguments("[ab].txt", HasCommit::Yes)), "");
  EXPECT_EQ(git(repo, diff_arguments("*.txt", HasCommit::Yes)), "");

  // A worktree folder beginning with "-" is a folder; such a branch is refused.
  git(repo, worktree_add_arguments("tarnix/d", "-d").value());
  EXPECT_TRUE(fs::is_directory(repo / "-d"));
  git(repo, worktree_remove_arguments("-d"));
  EXPECT_FALSE(fs::exists(repo / "-d"));
  // The refusal comes from building the arguments, before git is run at all.
  Result<Arguments> bad = worktree_add_arguments("-f", "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "A branch name cannot begin with \"-\".");
}

TEST_F(Git, WorktreesSeenFromEachFolder) {
  const fs::path base = dir_.path() / "data";
  const fs::path ours = base / "worktrees";
  const fs::path repo = dir_.path() / "r";
  make_repo(repo);
  fs::create_directories(ours);
  fs::create_directories(repo / "sub");
  const fs::path linked = ours / "r-fix";
  const fs::path spaced = dir_.path() / "elsewhere with space";
  const fs::path gone = ours / "r-gone";
  git(repo, worktree_add_arguments("tarnix/fix", linked.string()).value());
  // Detached, so its branch is expected to be empty; being outside the worktrees folder, it is not
  // ours.
  git(repo, {"worktree", "add", "-q", "--detach", "--", spaced.string()});
  git(repo, {"worktree", "lock", "--", spaced.string()});
  git(repo, worktree_add_arguments("tarnix/gone", gone.string()).value());
  fs::remove_all(gone);  // deleted but not pruned

  const Worktree main_wt{canon(repo), "main", false};
  const Worktree fix_wt{canon(linked), "tarnix/fix", true};
  const Worktree spaced_wt{canon(spaced), "", false};
  // The folder is gone and canon() would throw, so the path is put together from its parent, which
  // still exists.
  const Worktree gone_wt{fs::canonical(ours).string() + "/r-gone", "tarnix/gone", true};

  // The worktree whose top folder is asked from is left out: here the main one, in the next line
  // r-fix. From a subfolder nothing is left out, so the main worktree appears. The deleted one is
  // still listed because git keeps its record until it is pruned.
  EXPECT_EQ(list_worktrees(base, repo), (std::vector{fix_wt, gone_wt, spaced_wt}));
  EXPECT_EQ(list_worktrees(base, linked), (std::vector{main_wt, gone_wt, spaced_wt}));
  EXPECT_EQ(list_worktrees(base, repo / "sub"), (std::vector{main_wt, fix_wt, gone_wt, spaced_wt}));

  // A linked worktree shares the main repository's .git folder, and that shared folder is the
  // answer from either place.
  const std::optional<fs::path> common = git_common_folder(linked);
  ASSERT_TRUE(common.has_value());
  EXPECT_EQ(*common, fs::canonical(repo / ".git"));
  EXPECT_EQ(git_common_folder(repo / "sub"), common);
}

TEST_F(Git, OutsideRepositoryGivesNothing) {
  ScopedEnv stop{"GIT_CEILING_DIRECTORIES", dir_.path().c_str()};
  const fs::path plain = dir_.path() / "plain";
  fs::create_directories(plain);
  // No repository means an empty list, not an error.
  EXPECT_TRUE(list_worktrees(dir_.path(), plain).empty());
  EXPECT_FALSE(git_common_folder(plain).has_value());
  EXPECT_FALSE(git_common_folder(dir_.path() / "missing").has_value());
}

TEST_F(Git, CommonFolderKeepsBlanksOfTheName) {
  const fs::path folder = dir_.path() / "p";
  fs::create_directories(folder / ".git ");
  fs::create_directories(folder / ".git");
  // Only the line end is removed. Trimming the blank as well would give the neighbouring ".git",
  // which exists too and would be returned unnoticed.
  EXPECT_EQ(common_folder_from_output(".git \n", folder), fs::canonical(folder / ".git "));
  EXPECT_EQ(common_folder_from_output(".git\r\n", folder), fs::canonical(folder / ".git"));
  // An absolute path is used as it is, so the folder passed along does not matter here; the
  // relative ones above are resolved against it.
  EXPECT_EQ(common_folder_from_output((folder / ".git").string() + "\n", dir_.path()),
            fs::canonical(folder / ".git"));
  EXPECT_FALSE(common_folder_from_output("missing\n", folder).has_value());
}

TEST_F(Git, PathsEqualResolvesOrIsFalse) {
  const fs::path a = dir_.path() / "a";
  fs::create_directories(a / "b");
  fs::create_directory_symlink(a, dir_.path() / "link");
  EXPECT_TRUE(paths_equal(a, a / "b" / ".."));
  EXPECT_TRUE(paths_equal(a, dir_.path() / "link" / "."));
  EXPECT_TRUE(paths_equal(a.string() + "/", a));
  EXPECT_FALSE(paths_equal(a, a / "b"));
  // Equal text is not enough: a path that cannot be resolved equals nothing, not even itself.
  EXPECT_FALSE(paths_equal(a / "missing", a / "missing"));
  // Shortening the text alone would turn this into a, but the missing folder on the way makes it
  // unresolvable.
  EXPECT_FALSE(paths_equal(a, a / "missing" / ".."));
}

}  // namespace
}  // namespace tarnix::git
