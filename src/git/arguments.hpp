#pragma once
// Argument lists of the git runs made by the git view and the session turn,
// for run_git. Values that come from outside (paths, messages, branch names)
// sit after "--" or as the value of an option that takes one, so none can be
// read as an option; paths are literal pathspecs, so "*", "[" or ":" in a file
// name match only that file.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::git {

using Arguments = std::vector<std::string>;

// status --porcelain=v1 --branch --no-renames --untracked-files=all
Arguments status_arguments();

// Succeeds when git tracks `path` (relative to the folder git runs in).
Arguments tracked_arguments(std::string_view path);

// Succeeds when the repository has a commit.
Arguments has_commit_arguments();

// Whether the repository has a commit (see has_commit_arguments).
enum class HasCommit : bool { No, Yes };

// The diff of `path` against the last commit, or of its staged content when
// there is no commit yet, by git itself: no external diff program and no text
// conversion that the repository configures.
Arguments diff_arguments(std::string_view path, HasCommit has_commit);

// Stages every change of the working tree.
Arguments add_all_arguments();

// Commits the index with `message` as it stands.
Arguments commit_arguments(std::string_view message);

// Creates the worktree `folder` on the new branch `branch`. git hands the
// branch name on to a run of its own without "--", so a name beginning with
// "-" is refused here.
Result<Arguments> worktree_add_arguments(std::string_view branch, std::string_view folder);

// Removes the worktree at `path` (not forced: git keeps one with changes).
Arguments worktree_remove_arguments(std::string_view path);

// worktree list --porcelain
Arguments worktree_list_arguments();

// rev-parse --git-common-dir
Arguments common_folder_arguments();

}  // namespace tarnix::git
