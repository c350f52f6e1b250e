#pragma once
// git's worktree list, the repository's shared git folder, and the path
// comparison both use.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/sandbox_settings.hpp"

namespace tarnix::git {

struct Worktree {
  std::string path;    // the folder exactly as git printed it
  std::string branch;  // short branch name; empty on a detached HEAD
  bool ours = false;   // lies directly in the program's worktrees folder

  bool operator==(const Worktree&) const = default;
};

// One record of `git worktree list --porcelain` with its path and branch.
struct ListedWorktree {
  std::string path;
  std::string branch;

  bool operator==(const ListedWorktree&) const = default;
};

// The records of porcelain worktree output in git's order. "\r\n" reads as
// "\n"; only the "worktree " and "branch refs/heads/" lines are used (the later
// of two wins); records without a path are left out.
std::vector<ListedWorktree> parse_worktree_list(std::string_view porcelain);

// The worktrees of porcelain output as the git view lists them: without the
// one that is `folder` itself, each marked `ours` when its parent folder is
// `base`/"worktrees".
std::vector<Worktree> select_worktrees(std::string_view porcelain,
                                       const std::filesystem::path& base,
                                       const std::filesystem::path& folder);

// The worktrees of the repository of `folder` (see select_worktrees), `base`
// being the program's data folder. Any failure gives the empty list. git
// runs confined by `sandbox` when one is given (see run_git).
std::vector<Worktree> list_worktrees(const std::filesystem::path& base,
                                     const std::filesystem::path& folder,
                                     const exec::SandboxSettings* sandbox = nullptr);

// The shared git folder from the output of `rev-parse --git-common-dir` run in
// `folder`: git's line end removed, joined to `folder` when relative, and
// canonical. Nothing when that folder does not exist.
std::optional<std::filesystem::path> common_folder_from_output(std::string_view output,
                                                               const std::filesystem::path& folder);

// The canonical shared git folder of the repository of `folder`; nothing on
// any failure (not a repository, git missing).
std::optional<std::filesystem::path> git_common_folder(const std::filesystem::path& folder);

// True when both paths exist and name the same file or folder once links, "."
// and ".." are resolved. False when either cannot be resolved.
bool paths_equal(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace tarnix::git
