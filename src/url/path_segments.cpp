/*
 * Classifies path segments by their text as written, without decoding it, and removes the last
 * segment of an address's path. The stricter drive letter tests build on the two-character one,
 * and shorten_path uses the normalized form to decide whether a file path may shrink.
 */
#include "url/path_segments.hpp"

#include "base/ascii.hpp"

namespace tarnix::url {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (base::ascii_lower(a[i]) != base::ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_single_dot(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && base::is_ascii_letter(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  // The third character decides: "C|/x" and a bare "C|" pass, while "C|x" is an ordinary name.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

void shorten_path(Url& url) {
  auto& path = url.path;
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  // An empty path stays empty, so surplus ".." segments cannot climb above the root.
  if (!path.empty()) path.pop_back();
}

}  // namespace tarnix::url
