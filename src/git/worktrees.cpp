/*
 * Reads git's worktree list and shared git folder through run_git, with the handling of the output
 * kept in functions that take it as text. Folders are compared in resolved form, so
 * select_worktrees and common_folder_from_output look at the file system as well as at the text.
 * Failures come back as an empty list, nothing or false.
 */
#include "git/worktrees.hpp"

#include <system_error>

#include "git/runner.hpp"
#include "platform/files.hpp"
#include "platform/system_rules.hpp"

namespace tarnix::git {

namespace fs = std::filesystem;

namespace {

// Drops a "\r" only when "\n" follows directly; a lone one stays, as it may belong to a folder
// name.
std::string replace_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Calls `fn` for each piece of `text` between occurrences of `separator`.
template <class Fn>
void split(std::string_view text, std::string_view separator, Fn fn) {
  // `separator` must not be empty, or `text` would never get shorter. The piece after the last
  // separator is passed on too, even when empty, so "a\n\n" split at "\n\n" gives "a" and "".
  while (true) {
    const std::size_t at = text.find(separator);
    fn(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + separator.size());
  }
}

// The system's own name of an existing folder (on Windows the final path,
// so that two spellings of one folder are equal).
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path result = platform::canonical_path(p, ec);
  if (ec) return std::nullopt;
  return result;
}

}  // namespace

std::vector<ListedWorktree> parse_worktree_list(std::string_view porcelain) {
  constexpr std::string_view kWorktree = "worktree ";
  constexpr std::string_view kBranch = "branch refs/heads/";
  const std::string text = replace_crlf(porcelain);
  std::vector<ListedWorktree> list;
  split(text, "\n\n", [&](std::string_view record) {
    ListedWorktree entry;
    split(record, "\n", [&](std::string_view line) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with(kWorktree)) {
        // The line is a view into the local `text`, so the entry keeps a copy that outlives this
        // call.
        entry.path = line.substr(kWorktree.size());
      } else if (line.starts_with(kBranch)) {
        entry.branch = line.substr(kBranch.size());
      }
    });
    // The blank line that ends git's output leaves an empty last record, which is dropped here.
    if (!entry.path.empty()) list.push_back(std::move(entry));
  });
  return list;
}

std::vector<Worktree> select_worktrees(std::string_view porcelain, const fs::path& base,
                                       const fs::path& folder) {
  const fs::path ours_folder = base / "worktrees";
  std::vector<Worktree> list;
  for (ListedWorktree& entry : parse_worktree_list(porcelain)) {
    const fs::path path = platform::text_path(entry.path);
    // A worktree whose folder has been deleted does not resolve, so it compares unequal and stays
    // in the list.
    if (paths_equal(path, folder)) continue;
    // Comparing the parent lets a deleted worktree still count as ours while the worktrees folder
    // exists. One level deeper, as in "worktrees/a/b", does not count.
    const bool ours = path.has_parent_path() && paths_equal(path.parent_path(), ours_folder);
    list.push_back({std::move(entry.path), std::move(entry.branch), ours});
  }
  return list;
}

std::vector<Worktree> list_worktrees(const fs::path& base, const fs::path& folder,
                                     const exec::SandboxSettings* sandbox) {
  Result<std::string> output = run_git(folder, worktree_list_arguments(), sandbox);
  if (!output) return {};
  return select_worktrees(*output, base, folder);
}

std::optional<fs::path> common_folder_from_output(std::string_view output, const fs::path& folder) {
  // Only git's own line end goes: a folder name may itself end in a blank.
  if (output.ends_with('\n')) output.remove_suffix(1);
  // Must follow the removal of "\n": in ".git\r\n" the "\r" is not at the end before that.
  if (output.ends_with('\r')) output.remove_suffix(1);
  fs::path path = platform::text_path(output);
  // git may answer relative to the folder it ran in: ".git" for "/p" becomes "/p/.git".
  if (!path.is_absolute()) path = folder / path;
  return resolved(path);
}

std::optional<fs::path> git_common_folder(const fs::path& folder) {
  Result<std::string> output = run_git(folder, common_folder_arguments());
  if (!output) return std::nullopt;
  return common_folder_from_output(*output, folder);
}

// Two equal spellings of a missing path are not equal here, since neither resolves.
bool paths_equal(const fs::path& first, const fs::path& second) {
  const std::optional<fs::path> a = resolved(first);
  if (!a) return false;
  const std::optional<fs::path> b = resolved(second);
  return b && *a == *b;
}

}  // namespace tarnix::git
