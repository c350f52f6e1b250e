/*
 * Builds argument lists for git without running it; worktree_add_arguments alone can fail.
 */
#include "git/arguments.hpp"

namespace tarnix::git {

namespace {
// "--" ends the options but does not stop git from expanding wildcards; ":(literal)a*.txt" does.
std::string literal_pathspec(std::string_view path) {
  return std::string(":(literal)").append(path);
}
}  // namespace

Arguments status_arguments() {
  // Without renames a moved file shows as one deletion and one addition; "all" names the files
  // inside a new folder instead of the folder.
  return {"status", "--porcelain=v1", "--branch", "--no-renames", "--untracked-files=all"};
}

Arguments tracked_arguments(std::string_view path) {
  return {"ls-files", "--error-unmatch", "--", literal_pathspec(path)};
}

Arguments has_commit_arguments() {
  return {"rev-parse", "--verify", "-q", "HEAD"};
}

// HEAD names nothing before the first commit and git would fail on it, so "--cached" compares the
// index with an empty tree then.
Arguments diff_arguments(std::string_view path, HasCommit has_commit) {
  return {"diff",
          "--no-ext-diff",
          "--no-textconv",
          has_commit == HasCommit::Yes ? "HEAD" : "--cached",
          "--",
          literal_pathspec(path)};
}

Arguments add_all_arguments() {
  return {"add", "-A"};
}

Arguments commit_arguments(std::string_view message) {
  return {"commit", "-m", std::string(message)};
}

Result<Arguments> worktree_add_arguments(std::string_view branch, std::string_view folder) {
  if (branch.starts_with('-')) return fail("A branch name cannot begin with \"-\".");
  return Arguments{"worktree", "add", "-b", std::string(branch), "--", std::string(folder)};
}

Arguments worktree_remove_arguments(std::string_view path) {
  return {"worktree", "remove", "--", std::string(path)};
}

Arguments worktree_list_arguments() {
  return {"worktree", "list", "--porcelain"};
}

Arguments common_folder_arguments() {
  return {"rev-parse", "--git-common-dir"};
}

}  // namespace tarnix::git
