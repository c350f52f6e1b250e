#pragma once
// Preparing a project's sandbox at the start of a turn: the project's SID,
// its temporary folder, the folders its commands may write to and the git
// files inside them that stay read-only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "exec/sandbox_settings.hpp"

namespace tarnix::sandbox {

using exec::SandboxSettings;

inline constexpr std::string_view kUnsafeRootMessage =
    "The sandbox cannot be used on a whole drive or your whole user folder: it would let "
    "commands write everywhere. Choose a project folder, or turn the sandbox off.";

inline constexpr std::string_view kUntrustedFolderText =
    "it is neither inside the project nor the repository that the project's .git file names";

// Whether `folder` has what every git folder has: a HEAD file and an objects
// folder. A repository's own folder and a bare repository both do.
bool looks_like_git_folder(const std::filesystem::path& folder);

// The git folder outside `project` that its commands must be able to write,
// found from files that the sandbox keeps read-only and without running git:
// the repository of a linked worktree, named by the project's `.git` file
// (and naming it back from `worktrees/<name>/gitdir`), or the `.git` folder
// of a repository that holds the project in a subfolder. Nothing when the
// project has its own `.git` folder, none at all, or a `.git` link.
std::optional<std::filesystem::path> outside_git_folder(const std::filesystem::path& project);

// How path texts are split: '/' alone, or '\' and '/' with drive letters
// and \\server\share roots.
enum class PathStyle { posix, windows };

// The project's SID text: the path's text (invalid UTF-8 replaced), for
// Windows paths in full Unicode lower case, its SHA-256, and the first 16
// bytes as four little-endian 32-bit numbers in "S-1-5-21-{}-{}-{}-{}". The
// path is taken as given; only a Windows path's letter case is ignored, as
// the file system there ignores it.
std::string project_sid(const std::filesystem::path& project, PathStyle style = PathStyle::posix);

// True for a folder without parent (a drive, share or file-system root), and
// for the profile folder itself or any folder that holds it. Both texts are
// lower-cased and compared component by component.
bool is_unsafe_sandbox_root(std::string_view folder, std::optional<std::string_view> profile,
                            PathStyle style = PathStyle::posix);

// Makes the settings for a turn: refuses an unsafe project or extra folder
// with kUnsafeRootMessage (nothing is changed on disk), refuses an extra
// folder that is neither inside the project nor outside_git_folder (with
// kUntrustedFolderText), needs Landlock, creates the temporary folder
// `<the person's runtime folder>/tarnix-sandbox/<the SID's numbers>`, makes
// the project, the temporary folder, `extra_folders` and the git folder that
// a `.git` link of the project names writable, protects every git folder
// found among them, keeps each of `kept_folders` that lies beneath them
// read-only (made when missing), and checks once that the launcher at
// `program` runs a command. Other errors: "Could not prepare the sandbox for
// {}: {}", or the system's text when a folder cannot be created.
Result<SandboxSettings> prepare_sandbox(
    const std::filesystem::path& program, const std::filesystem::path& project,
    const std::vector<std::filesystem::path>& extra_folders,
    const std::vector<std::filesystem::path>& kept_folders = {});

// Makes `<git folder>/hooks` (created when missing) and `<git folder>/config`
// (when there is one) read-only for sandboxed commands, links as well as
// what they lead to, and keeps the git folder from being renamed or removed.
Result<void> protect_git_folder(const std::filesystem::path& git_folder, SandboxSettings& settings);

}  // namespace tarnix::sandbox
