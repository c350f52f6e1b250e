#pragma once
// The project folder and the paths inside it, plus the small helpers that
// several subsystems share: the program search on PATH and the reader of
// small project files.
//
// On Linux both `/` and `\` separate the components of a path text that a
// caller gives (so Windows-style relative paths work); a text that begins
// with a drive (`C:`), a `\\server\share` or a `\\?\` prefix is never inside
// a project. Components are compared exactly, as the file system does. The
// Windows forms of the rules are in session/windows_paths.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnix::session {

// Canonicalises `text` and checks that it names a folder that is not the
// root of the file system and whose entries can be read. The texts name the
// folder and the reason.
Result<std::filesystem::path> open_project_folder(std::string_view text);

// Turns `text` (relative to `project`, or absolute) into a checked absolute
// path inside `project`, which must come from open_project_folder. The part
// of the path that exists is canonicalised, so links are resolved; the rest
// need not exist. Names the caller wrote are checked against the Windows
// name rules (the project folder's own are not).
Result<std::filesystem::path> resolve_project_path(const std::filesystem::path& project,
                                                   std::string_view text);

// True when `path` is `folder` or lies beneath it, comparing whole
// components. Works on the texts alone.
bool path_is_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// `path` relative to `folder`, joined with `/`; "." for the folder itself.
// The first components of `path`, as many as `folder` has, are dropped
// without being compared.
std::string project_relative_path(const std::filesystem::path& folder,
                                  const std::filesystem::path& path);
// project_relative_path of a path given as text.
std::string project_relative_text(const std::filesystem::path& folder, std::string_view path);

inline constexpr std::uintmax_t kSmallProjectFileLimit = 1'000'000;

// The text of a regular file of at most kSmallProjectFileLimit bytes inside
// the project, or nothing (on any failure, for a larger file and for text
// that is not UTF-8).
std::optional<std::string> read_small_project_file(const std::filesystem::path& project,
                                                   std::string_view text);

// The program to start for `name`: a name with a `/` is given back as it
// is; otherwise the first executable regular file `name` in an absolute
// folder of PATH (platform::find_program_on_path), else `name` unchanged.
std::filesystem::path find_on_path(std::string_view name);

// Whether the last `/`-separated part of `text` is a name that usually holds
// secrets (.env files, keys, credential files).
//
// This and is_protected_project_file judge a path by its text: give them
// project_relative_path of the path resolve_project_path returned, so that a
// link cannot disguise what it points to.
bool is_secret_file_name(std::string_view text);

// Whether a project-relative `/`-separated path is one of the protected
// configuration places: `.mcp.json` at the top, or anything with a part
// `.tarnix`, `.vscode`, `.husky` or `.git`.
bool is_protected_project_file(std::string_view relative);

}  // namespace tarnix::session
