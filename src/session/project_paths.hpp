#pragma once
// The project folder and the paths inside it, plus the small helpers that
// several subsystems share: the program search on PATH, the reader of small
// project files, slash-command entries and ${NAME} expansion.
//
// On Linux both `/` and `\` separate the components of a path text that a
// caller gives (so Windows-style relative paths work); a text that begins
// with a drive (`C:`), a `\\server\share` or a `\\?\` prefix is never inside
// a project. Components are compared exactly, as the file system does. The
// Windows forms of the rules are in the `windows` namespace below as pure
// functions.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::session {

// Canonicalises `text` and checks that it names a folder that is not the
// root of the file system.
Result<std::filesystem::path> open_project_folder(std::string_view text);

// Turns `text` (relative to `folder`, or absolute) into a checked absolute
// path inside `folder`, which must come from open_project_folder. The part
// of the path that exists is canonicalised, so links are resolved; the rest
// need not exist. Names the caller wrote are checked against the Windows
// name rules (the folder's own are not).
Result<std::filesystem::path> resolve_project_path(const std::filesystem::path& folder,
                                                   std::string_view text);

// True when `path` is `folder` or lies beneath it, comparing whole
// components. Works on the texts alone.
bool path_is_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// `path` relative to `folder`, joined with `/`; "." for the folder itself.
// The first components of `path`, as many as `folder` has, are dropped
// without being compared.
std::string project_relative_path(const std::filesystem::path& folder,
                                  const std::filesystem::path& path);

inline constexpr std::uintmax_t kSmallProjectFileLimit = 1'000'000;

// The text of a regular file of at most kSmallProjectFileLimit bytes inside
// the project, or nothing (on any failure, for a larger file and for text
// that is not UTF-8).
std::optional<std::string> read_small_project_file(const std::filesystem::path& folder,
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

struct SlashCommand {
  std::string name;         // 1 to 40 of a-z, 0-9, - and _
  std::string description;  // at most 120 characters, possibly empty
  std::string body;         // the whole source text

  bool operator==(const SlashCommand&) const = default;
};

// A slash command named `name` with `text` as its body, or nothing for a
// name that is not 1 to 40 ASCII letters, digits, `-` and `_`.
std::optional<SlashCommand> make_command_entry(std::string_view name, std::string_view text);

// `text` with each `${NAME}` replaced by the environment variable's value
// (nothing when it is unset or not UTF-8); an unclosed `${` stays as it is.
std::string expand_env_refs(std::string_view text);

// The error text for an ordinary path component that breaks the Windows
// name rules, or nothing when the name is fine.
std::optional<std::string> file_name_problem(std::string_view name);

// Whether a component names a Windows device: the part before its first
// `.`, without white space at its end and in ASCII upper case, is CON, PRN,
// AUX or NUL, or COM or LPT followed by one digit 0 to 9.
bool is_reserved_device_name(std::string_view name);

namespace windows {

enum class Prefix {
  None,
  Disk,          // C:
  Unc,           // \\server\share
  VerbatimDisk,  // \\?\C:
  VerbatimUnc,   // \\?\UNC\server\share
  Verbatim,      // \\?\anything
};

// A Windows path text taken apart. `\` and `/` both separate components,
// except after a `\\?\` prefix, where only `\` does. Empty components are
// dropped; `.` and `..` are kept.
struct PathParts {
  Prefix prefix = Prefix::None;
  std::string prefix_text;  // as written, without the root separator
  bool has_root = false;    // UNC and verbatim prefixes always have one
  std::vector<std::string> components;

  bool operator==(const PathParts&) const = default;
};

PathParts split_path(std::string_view text);

// The checked lexical form of `text` for the project `folder` (an absolute
// Windows path in canonical form): steps up to, and excluding, the look-up
// of what exists. Gives the absolute path joined with `\`, or the same error
// texts as resolve_project_path.
Result<std::string> normalize_project_path(std::string_view folder, std::string_view text);

// The plain form (`C:\...`) of a final path that the system gave in
// extended-length form (`\\?\C:\...`), when it is a drive path whose names
// are all valid plain names and which is at most 260 UTF-16 units long;
// otherwise `final_path` unchanged.
std::string canonical_form(std::string_view final_path);

// The folders of a PATH value split at `;`, double quotes removed (a `;`
// inside them does not split); empty entries are left out.
std::vector<std::string> split_path_list(std::string_view value);

// The Windows program search: `name` unchanged when its last component has
// an extension or it has a folder, drive or root part; otherwise the first
// of `{folder}\{name}.exe`, `.cmd`, `.bat` over the folders of `path_value`
// for which `is_regular_file` holds, else `name` unchanged.
std::string find_on_path(std::string_view name, std::string_view path_value,
                         const std::function<bool(const std::string&)>& is_regular_file);

}  // namespace windows

}  // namespace tarnix::session
