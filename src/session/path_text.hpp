#pragma once
// The text steps that the project paths and the Windows path rules share:
// splitting at separators, the checks on a path text the caller gives, and
// the lexical normalisation of its components with the name rules.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"
#include "session/windows_paths.hpp"

namespace tarnix::session::path_text {

using base::ascii_lower;

inline std::string outside_message(std::string_view text) {
  return "'" + std::string(text) +
         "' is outside the project folder. Only files inside the project can be used.";
}

inline Result<std::string_view> checked_text(std::string_view text) {
  std::string_view trimmed = base::trim(text);
  if (trimmed.empty()) return fail("A path is required.");
  if (trimmed.find('\0') != std::string_view::npos) {
    return fail("The path contains a null character.");
  }
  return trimmed;
}

template <class Sep>
inline std::vector<std::string> split_nonempty(std::string_view s, Sep is_sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || is_sep(s[i])) {
      if (i > start) parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

inline bool is_any_sep(char c) {
  return c == '/' || c == '\\';
}

// True when `name`, appended to `built`, continues the project folder's own
// components: those are the folder's, not the caller's, and are not checked.
inline bool follows_folder(const std::vector<std::string>& built,
                           const std::vector<std::string>& folder, std::string_view name,
                           bool (*same)(std::string_view, std::string_view)) {
  if (built.size() >= folder.size()) return false;
  for (size_t i = 0; i < built.size(); ++i) {
    if (!same(built[i], folder[i])) return false;
  }
  return same(name, folder[built.size()]);
}

// Lexical normalisation of the caller's components onto `built`: `.` is
// dropped, `..` removes the last name (none left: outside), names are
// checked and appended.
inline Result<void> normalize_onto(std::vector<std::string>& built,
                                   const std::vector<std::string>& folder,
                                   const std::vector<std::string>& parts,
                                   bool (*same)(std::string_view, std::string_view),
                                   std::string_view original) {
  for (const auto& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (built.empty()) return fail(outside_message(original));
      built.pop_back();
      continue;
    }
    if (!follows_folder(built, folder, part, same)) {
      if (auto problem = file_name_problem(part)) return fail(*problem);
    }
    built.push_back(part);
  }
  return {};
}

}  // namespace tarnix::session::path_text
