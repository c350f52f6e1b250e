#pragma once
// The git view's commands: git_status, git_diff, git_commit, worktree_add
// and worktree_remove. Each runs git through git::run_git in the project
// folder; worktrees made here live in the data folder's `worktrees`, each on
// a branch "tarnix/" followed by its short name. While the sandbox setting is
// on, git runs confined by the project's sandbox; when that cannot be
// prepared, each command is refused with the preparation's text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"

namespace tarnix::app {

// Files a status lists at most, and the bytes of a diff kept at most.
inline constexpr std::size_t kGitStatusFileLimit = 500;
inline constexpr std::size_t kGitDiffByteLimit = 60'000;
// Characters of a worktree name kept before cleaning.
inline constexpr std::size_t kWorktreeNameCharLimit = 40;

inline constexpr std::string_view kNotTextText = "This file is not text.";
inline constexpr std::string_view kNoCommitMessageText = "Write a commit message first.";
inline constexpr std::string_view kNoWorktreeNameText = "Give the worktree a name.";
inline constexpr std::string_view kWorktreeExistsText = "A worktree with this name already exists.";
inline constexpr std::string_view kNotOurWorktreeText =
    "Only worktrees made by Tarnix can be removed here.";

struct GitFile {
  std::string state;  // git's two-letter code without blanks: "M", "MM", "??"
  std::string path;   // as git wrote it, without quote marks at its ends

  bool operator==(const GitFile&) const = default;
};

struct GitStatus {
  bool repo = false;
  std::string branch;
  std::vector<GitFile> files;  // at most kGitStatusFileLimit, in git's order

  bool operator==(const GitStatus&) const = default;
};

// Reads the output of `status --porcelain=v1 --branch`: the branch line
// (cut before "...", without leading "No commits yet on ") and the file
// lines, of which the first kGitStatusFileLimit are kept. `repo` is true.
GitStatus parse_git_status(std::string_view porcelain);

// {"branch", "files": [{"path", "state"}], "repo"}
nlohmann::json git_status_to_json(const GitStatus& status);

// The short name of a worktree: trimmed, cut to kWorktreeNameCharLimit
// characters, ASCII letters lower-cased, ASCII digits and "_" kept, every
// other character "-", and "-" removed from both ends. May be empty.
std::string worktree_slug(std::string_view name);

// The handlers of the command table's rows of the same names.
namespace handlers {
Answer git_status(CommandContext& c);
Answer git_diff(CommandContext& c);
Answer git_commit(CommandContext& c);
Answer worktree_add(CommandContext& c);
Answer worktree_remove(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
