/*
 * Applies Windows path rules to plain text without asking the system, so the same input gives the
 * same answer on any platform. A path is first split into prefix, root and components; the project
 * path check and the program search both decide from those parts. Text is taken as UTF-8, with a
 * small decoder beneath the trimming, length and character checks. Two separate device-name tests
 * exist: a broad one for names a caller writes, and a narrower one for deciding whether an
 * extended-length path may be shortened.
 */
#include "session/windows_paths.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "session/path_text.hpp"

namespace tarnix::session {
namespace {

using base::is_ascii_digit;
using base::is_ascii_letter;

using path_text::ascii_lower;
using path_text::checked_text;
using path_text::is_any_sep;
using path_text::normalize_onto;
using path_text::outside_message;
using path_text::split_nonempty;

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Folds only ASCII letters, so `C:` equals `c:` while `É` and `é` stay different.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The scalar value at `i`, advancing past it; an ill-formed byte gives
// U+FFFD and advances by one.
char32_t next_char(std::string_view s, size_t& i) {
  // The caller must make sure that `i` is inside the text, since this byte is read unchecked.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // C0 and C1 could only start overlong forms, and bytes above F4 would pass U+10FFFF, so they get
  // length 0 like a stray continuation byte.
  size_t len = b >= 0xC2 && b <= 0xDF   ? 2
               : b >= 0xE0 && b <= 0xEF ? 3
               : b >= 0xF0 && b <= 0xF4 ? 4
                                        : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
  // E2 82 AC the value goes 0x2, 0x82, 0x20AC.
  char32_t c = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (x & 0x3F);
  }
  // Refuses overlong forms, such as E0 80 80, and surrogates, which have well-shaped bytes but are
  // not valid UTF-8.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

// Scans forwards because white space may take several bytes; `end` follows the last character that
// is not white space. "a b  " gives "a b", and text of white space alone gives an empty view.
std::string_view trim_end(std::string_view s) {
  size_t i = 0, end = 0;
  while (i < s.size()) {
    if (!base::is_white_space(next_char(s, i))) end = i;
  }
  return s.substr(0, end);
}

// Characters from U+10000 up need a surrogate pair, so they count as two.
size_t utf16_units(std::string_view s) {
  size_t i = 0, units = 0;
  while (i < s.size()) units += next_char(s, i) >= 0x10000 ? 2 : 1;
  return units;
}

bool has_drive_prefix(std::string_view s) {
  return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':';
}

}  // namespace

// Expects an ordinary component: `..` would be reported as ending with a dot. The first broken
// rule decides the text, so `NUL.` gets the message about the dot and not the one about devices.
std::optional<std::string> file_name_problem(std::string_view name) {
  const std::string quoted = "'" + std::string(name) + "'";
  if (name.find(':') != std::string_view::npos) return quoted + " is not a valid file name.";
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return quoted + " ends with a dot or a space, which Windows silently drops.";
  }
  if (is_reserved_device_name(name)) return quoted + " is a reserved Windows device name.";
  return std::nullopt;
}

bool is_reserved_device_name(std::string_view name) {
  // Cutting at the first dot makes `nul.tar.gz` reserved, and trimming does the same for `com1
  // .txt`.
  std::string stem(trim_end(name.substr(0, name.find('.'))));
  for (char& c : stem) c = ascii_upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         is_ascii_digit(stem[3]);
}

namespace windows {
namespace {

// Cuts at the last dot, unlike is_reserved_device_name, so `con.tar.gz` has the stem `con.tar` and
// passes. A dot at the very start does not count as an extension, and COM0 and LPT0 are not
// reserved here.
bool is_reserved_plain_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  std::string_view stem = dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : name;
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.remove_suffix(1);
  std::string up(stem);
  for (char& c : up) c = ascii_upper(c);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' &&
         up[3] <= '9';
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || utf16_units(name) > 255) return false;
  for (size_t i = 0; i < name.size();) {
    const char32_t c = next_char(name, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;  // control characters
    // The range test must come before the cast: U+012A cut to one byte would be 0x2A and pass for
    // `*`.
    if (c < 0x80 &&
        std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_reserved_plain_name(name);
}

}  // namespace

PathParts split_path(std::string_view t) {
  PathParts p;
  size_t i = 0;           // where the components begin
  size_t prefix_end = 0;  // where the prefix text ends
  // Moves past the segment that starts at `i` and its separator; gives the
  // segment's end.
  auto skip_segment = [&](auto is_sep) {
    size_t end = i;
    while (end < t.size() && !is_sep(t[end])) ++end;
    i = end < t.size() ? end + 1 : end;
    return end;
  };
  auto backslash = [](char c) { return c == '\\'; };
  // Tested before the UNC form, because `\\?\` also starts with two separators and would otherwise
  // be read as a server name.
  const bool verbatim = t.starts_with("\\\\?\\");

  if (verbatim) {
    const std::string_view rest = t.substr(4);
    if (rest.starts_with("UNC\\")) {
      p.prefix = Prefix::VerbatimUnc;
      // Skips `\\?\` and `UNC\`, four characters each. For `\\?\UNC\server\share\a` the prefix
      // text then ends after `share`, and `a` is the only component.
      i = 8;
      skip_segment(backslash);
      prefix_end = skip_segment(backslash);
    } else if (has_drive_prefix(rest)) {
      p.prefix = Prefix::VerbatimDisk;
      // `\\?\C:` is six characters long. The separator after it stays in the rest, where it yields
      // only an empty component that is dropped.
      prefix_end = i = 6;
    } else {
      p.prefix = Prefix::Verbatim;
      i = 4;
      prefix_end = skip_segment(backslash);
    }
    p.has_root = true;
  } else if (t.size() >= 2 && is_any_sep(t[0]) && is_any_sep(t[1])) {
    p.prefix = Prefix::Unc;
    i = 2;
    skip_segment(is_any_sep);
    prefix_end = skip_segment(is_any_sep);
    p.has_root = true;
  } else if (has_drive_prefix(t)) {
    p.prefix = Prefix::Disk;
    prefix_end = i = 2;
    // `C:\a` has a root, but `C:a` does not: Windows takes it relative to the current folder of
    // that drive.
    p.has_root = t.size() > 2 && is_any_sep(t[2]);
  } else {
    p.has_root = !t.empty() && is_any_sep(t[0]);
  }
  p.prefix_text = std::string(t.substr(0, prefix_end));
  const std::string_view rest = t.substr(i);
  p.components = verbatim ? split_nonempty(rest, backslash) : split_nonempty(rest, is_any_sep);
  return p;
}

Result<std::string> normalize_project_path(std::string_view project, std::string_view text) {
  const std::string_view trimmed = TRY(checked_text(text));
  const PathParts given = split_path(trimmed);
  const PathParts base = split_path(project);
  const bool absolute = given.prefix != Prefix::None && given.has_root;
  // A drive without a root or a root without a drive is never taken
  // relative to the project.
  if (!absolute && (given.prefix != Prefix::None || given.has_root)) {
    return fail(outside_message(text));
  }
  const PathParts& root = absolute ? given : base;
  const bool same_prefix = same_ascii_nocase(root.prefix_text, base.prefix_text);
  // The project's own names are passed on only when the path lies on the same drive or share; on
  // another one they have no bearing.
  const std::vector<std::string> own = same_prefix ? base.components : std::vector<std::string>{};
  std::vector<std::string> built = absolute ? std::vector<std::string>{} : base.components;
  TRY(normalize_onto(built, own, given.components, same_ascii_nocase, text));
  // Starts with the root, so an empty component list still gives `C:\`. A relative `src/a.txt` in
  // the project `C:\work` becomes `C:\work\src\a.txt`.
  std::string out = root.prefix_text + "\\";
  for (size_t k = 0; k < built.size(); ++k) {
    if (k > 0) out += '\\';
    out += built[k];
  }
  return out;
}

std::string canonical_form(std::string_view final_path) {
  if (!final_path.starts_with("\\\\?\\")) return std::string(final_path);
  const std::string_view rest = final_path.substr(4);
  // A bare `\\?\C:` stays as it is, because `C:` alone would mean the drive's current folder.
  // Extended UNC paths also stop here.
  if (rest.size() < 3 || !has_drive_prefix(rest) || rest[2] != '\\') return std::string(final_path);
  // Counts the whole extended text, so the shortened path has at most 256 units.
  if (utf16_units(final_path) > 260) return std::string(final_path);
  const std::string_view names = rest.substr(3);
  if (!names.empty()) {
    size_t start = 0;
    // Runs one step past the end so that the last name is checked too. A trailing or doubled
    // backslash yields an empty name, which is_plain_name refuses, and the path stays unshortened.
    for (size_t k = 0; k <= names.size(); ++k) {
      if (k == names.size() || names[k] == '\\') {
        if (!is_plain_name(names.substr(start, k - start))) return std::string(final_path);
        start = k + 1;
      }
    }
  }
  return std::string(rest);
}

// `C:\a;"C:\b;c";;D:\d` gives `C:\a`, `C:\b;c` and `D:\d`. After a quote that is not closed, the
// rest of the value is one entry.
std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has unspecified content, so it must be emptied before the next entry
      // is collected.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string find_on_path(std::string_view name, std::string_view path_value,
                         const std::function<bool(const std::string&)>& is_regular_file) {
  const PathParts parts = split_path(name);
  if (parts.components.empty()) return std::string(name);
  const std::string& last = parts.components.back();
  // The search starts at the second character, so `node.js` has an extension and is returned,
  // while `.tool` is still looked up.
  if (last.size() > 1 && last.find('.', 1) != std::string::npos) return std::string(name);
  if (parts.prefix != Prefix::None || parts.has_root || parts.components.size() >= 2) {
    return std::string(name);
  }
  for (const auto& dir : split_path_list(path_value)) {
    // Reading the last character relies on split_path_list leaving out empty entries.
    const std::string base = is_any_sep(dir.back()) ? dir : dir + "\\";
    // The three extensions are tried in one folder before the next, so `x.bat` in an earlier
    // folder wins over `x.exe` in a later one.
    for (std::string_view ext : {"exe", "cmd", "bat"}) {
      std::string candidate = base + std::string(name) + "." + std::string(ext);
      if (is_regular_file(candidate)) return candidate;
    }
  }
  return std::string(name);
}

}  // namespace windows

}  // namespace tarnix::session
