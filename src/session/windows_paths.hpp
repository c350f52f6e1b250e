#pragma once
// The Windows path rules as pure functions: the name rules that the names a
// caller writes in a project path are held to on every system, and in the
// `windows` namespace the path forms, the project path check and the
// program search of that system.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::session {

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

// The checked lexical form of `text` for the folder `project` (an absolute
// Windows path in canonical form): steps up to, and excluding, the look-up
// of what exists. Gives the absolute path joined with `\`, or the same error
// texts as resolve_project_path.
Result<std::string> normalize_project_path(std::string_view project, std::string_view text);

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
