#include "session/project_paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/program_search.hpp"

namespace tarnix::session {
namespace fs = std::filesystem;
namespace {

std::string outside_message(std::string_view text) {
  return "'" + std::string(text) +
         "' is outside the project folder. Only files inside the project can be used.";
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool same_text(std::string_view a, std::string_view b) {
  return a == b;
}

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
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t len = b >= 0xC2 && b <= 0xDF   ? 2
               : b >= 0xE0 && b <= 0xEF ? 3
               : b >= 0xF0 && b <= 0xF4 ? 4
                                        : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (x & 0x3F);
  }
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

std::string_view trim_end(std::string_view s) {
  size_t i = 0, end = 0;
  while (i < s.size()) {
    if (!base::is_white_space(next_char(s, i))) end = i;
  }
  return s.substr(0, end);
}

size_t utf16_units(std::string_view s) {
  size_t i = 0, units = 0;
  while (i < s.size()) units += next_char(s, i) >= 0x10000 ? 2 : 1;
  return units;
}

template <class Sep>
std::vector<std::string> split_nonempty(std::string_view s, Sep is_sep) {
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

bool is_any_sep(char c) {
  return c == '/' || c == '\\';
}

// The components of a native Linux path: "/" first for an absolute one, then
// the names.
std::vector<std::string> native_components(const fs::path& p) {
  const std::string& s = p.native();
  std::vector<std::string> parts;
  if (!s.empty() && s[0] == '/') parts.emplace_back("/");
  for (auto& name : split_nonempty(s, [](char c) { return c == '/'; })) {
    parts.push_back(std::move(name));
  }
  return parts;
}

// True when `name`, appended to `built`, continues the project folder's own
// components: those are the folder's, not the caller's, and are not checked.
bool follows_folder(const std::vector<std::string>& built, const std::vector<std::string>& folder,
                    std::string_view name, bool (*same)(std::string_view, std::string_view)) {
  if (built.size() >= folder.size()) return false;
  for (size_t i = 0; i < built.size(); ++i) {
    if (!same(built[i], folder[i])) return false;
  }
  return same(name, folder[built.size()]);
}

// Lexical normalisation of the caller's components onto `built`: `.` is
// dropped, `..` removes the last name (none left: outside), names are
// checked and appended.
Result<void> normalize_onto(std::vector<std::string>& built, const std::vector<std::string>& folder,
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

Result<std::string_view> checked_text(std::string_view text) {
  std::string_view trimmed = base::trim(text);
  if (trimmed.empty()) return fail("A path is required.");
  if (trimmed.find('\0') != std::string_view::npos) {
    return fail("The path contains a null character.");
  }
  return trimmed;
}

bool has_drive_prefix(std::string_view s) {
  return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':';
}

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return base::os_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace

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
  std::string stem(trim_end(name.substr(0, name.find('.'))));
  for (char& c : stem) c = ascii_upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         is_ascii_digit(stem[3]);
}

Result<fs::path> open_project_folder(std::string_view text) {
  // The system would read the text only up to a NUL and open another folder.
  if (text.find('\0') != std::string_view::npos) {
    return fail("Cannot open the project folder: " + base::os_error_text(EINVAL));
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(text)), ec);
  if (ec) return fail("Cannot open the project folder: " + error_text(ec));
  if (!fs::is_directory(canonical, ec) || ec) return fail("The project path is not a folder.");
  if (canonical == canonical.root_path()) {
    return fail("A whole drive cannot be used as a project. Choose a folder inside it.");
  }
  return canonical;
}

Result<fs::path> resolve_project_path(const fs::path& folder, std::string_view text) {
  auto trimmed = checked_text(text);
  if (!trimmed) return fail(trimmed.error());
  // Drives, shares and extended-length forms never name a place inside a
  // project here. (A leading `//` is just the root on Linux.)
  const windows::Prefix prefix = windows::split_path(*trimmed).prefix;
  if (prefix != windows::Prefix::None &&
      !(prefix == windows::Prefix::Unc && trimmed->starts_with("//"))) {
    return fail(outside_message(text));
  }

  const std::vector<std::string> folder_parts =
      split_nonempty(folder.native(), [](char c) { return c == '/'; });
  std::vector<std::string> built;
  if (!is_any_sep(trimmed->front())) built = folder_parts;
  if (auto r = normalize_onto(built, folder_parts, split_nonempty(*trimmed, is_any_sep), same_text,
                              text);
      !r) {
    return fail(r.error());
  }
  fs::path normal("/");
  for (const auto& name : built) normal /= name;

  // Canonicalise the longest part that exists; the rest is appended as it is.
  std::vector<fs::path> set_aside;
  fs::path existing = normal;
  for (;;) {
    std::error_code ec;
    auto st = fs::symlink_status(existing, ec);
    if (!ec && fs::exists(st)) break;
    if (existing == existing.root_path()) return fail(outside_message(text));
    set_aside.push_back(existing.filename());
    existing = existing.parent_path();
  }
  std::error_code ec;
  fs::path result = fs::canonical(existing, ec);
  if (ec) return fail(outside_message(text));
  for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) result /= *it;

  if (!path_is_inside(folder, result)) return fail(outside_message(text));
  return result;
}

bool path_is_inside(const fs::path& folder, const fs::path& path) {
  const auto f = native_components(folder);
  const auto p = native_components(path);
  if (p.size() < f.size()) return false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != p[i]) return false;
  }
  return true;
}

std::string project_relative_path(const fs::path& folder, const fs::path& path) {
  const auto f = native_components(folder);
  const auto p = native_components(path);
  std::string out;
  for (size_t i = f.size(); i < p.size(); ++i) {
    if (!out.empty()) out += '/';
    out += p[i];
  }
  return out.empty() ? "." : out;
}

std::optional<std::string> read_small_project_file(const fs::path& folder, std::string_view text) {
  auto path = resolve_project_path(folder, text);
  if (!path) return std::nullopt;
  auto data = platform::read_capped_inside(folder, *path, kSmallProjectFileLimit);
  if (!data || !base::is_valid_utf8(*data)) return std::nullopt;
  return std::move(*data);
}

fs::path find_on_path(std::string_view name) {
  if (auto found = platform::find_program_on_path(name)) return std::move(*found);
  return fs::path(name);
}

bool is_secret_file_name(std::string_view text) {
  const size_t slash = text.rfind('/');
  const std::string name =
      ascii_lowered(slash == std::string_view::npos ? text : text.substr(slash + 1));
  if (name.empty()) return false;
  for (std::string_view s : {".example", ".sample", ".template"}) {
    if (name.ends_with(s)) return false;
  }
  if (name == ".env" || name.starts_with(".env.")) return true;
  for (std::string_view s : {".env", ".pem", ".key", ".pfx", ".p12", ".kdbx"}) {
    if (name.ends_with(s)) return true;
  }
  if (name.starts_with("id_rsa") || name.starts_with("id_ed25519")) return true;
  for (std::string_view s :
       {".npmrc", ".netrc", "auth.json", "credentials", "secrets.json", "credentials.json"}) {
    if (name == s) return true;
  }
  return false;
}

bool is_protected_project_file(std::string_view relative) {
  const std::string path = ascii_lowered(relative);
  if (path == ".mcp.json") return true;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string_view part(path.data() + start, i - start);
      if (part == ".tarnix" || part == ".vscode" || part == ".husky" || part == ".git") {
        return true;
      }
      start = i + 1;
    }
  }
  return false;
}

std::optional<SlashCommand> make_command_entry(std::string_view name, std::string_view text) {
  if (name.empty() || name.size() > 40) return std::nullopt;
  for (char c : name) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return std::nullopt;
  }
  std::string description;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
    line = base::trim(line);
    if (!line.empty() && line != "---") {
      description = base::cut_chars(line, 120);
      break;
    }
    start = end + 1;
  }
  return SlashCommand{ascii_lowered(name), std::move(description), std::string(text)};
}

std::string expand_env_refs(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) {
      out.append("${");
      pos = open + 2;
      continue;
    }
    const std::string var(text.substr(open + 2, close - open - 2));
    // A name holding `=` or NUL is no variable (the reader gives nothing).
    if (auto value = platform::environment_variable(var); value && base::is_valid_utf8(*value)) {
      out.append(*value);
    }
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

namespace windows {
namespace {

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
  const bool verbatim = t.starts_with("\\\\?\\");

  if (verbatim) {
    const std::string_view rest = t.substr(4);
    if (rest.starts_with("UNC\\")) {
      p.prefix = Prefix::VerbatimUnc;
      i = 8;
      skip_segment(backslash);
      prefix_end = skip_segment(backslash);
    } else if (has_drive_prefix(rest)) {
      p.prefix = Prefix::VerbatimDisk;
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
    p.has_root = t.size() > 2 && is_any_sep(t[2]);
  } else {
    p.has_root = !t.empty() && is_any_sep(t[0]);
  }
  p.prefix_text = std::string(t.substr(0, prefix_end));
  const std::string_view rest = t.substr(i);
  p.components = verbatim ? split_nonempty(rest, backslash) : split_nonempty(rest, is_any_sep);
  return p;
}

Result<std::string> normalize_project_path(std::string_view folder, std::string_view text) {
  auto trimmed = checked_text(text);
  if (!trimmed) return fail(trimmed.error());
  const PathParts given = split_path(*trimmed);
  const PathParts base = split_path(folder);
  const bool absolute = given.prefix != Prefix::None && given.has_root;
  // A drive without a root or a root without a drive is never taken
  // relative to the project.
  if (!absolute && (given.prefix != Prefix::None || given.has_root)) {
    return fail(outside_message(text));
  }
  const PathParts& root = absolute ? given : base;
  const bool same_prefix = same_ascii_nocase(root.prefix_text, base.prefix_text);
  const std::vector<std::string> own = same_prefix ? base.components : std::vector<std::string>{};
  std::vector<std::string> built = absolute ? std::vector<std::string>{} : base.components;
  if (auto r = normalize_onto(built, own, given.components, same_ascii_nocase, text); !r) {
    return fail(r.error());
  }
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
  if (rest.size() < 3 || !has_drive_prefix(rest) || rest[2] != '\\') return std::string(final_path);
  if (utf16_units(final_path) > 260) return std::string(final_path);
  const std::string_view names = rest.substr(3);
  if (!names.empty()) {
    size_t start = 0;
    for (size_t k = 0; k <= names.size(); ++k) {
      if (k == names.size() || names[k] == '\\') {
        if (!is_plain_name(names.substr(start, k - start))) return std::string(final_path);
        start = k + 1;
      }
    }
  }
  return std::string(rest);
}

std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!current.empty()) out.push_back(std::move(current));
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
  if (last.size() > 1 && last.find('.', 1) != std::string::npos) return std::string(name);
  if (parts.prefix != Prefix::None || parts.has_root || parts.components.size() >= 2) {
    return std::string(name);
  }
  for (const auto& dir : split_path_list(path_value)) {
    const std::string base = is_any_sep(dir.back()) ? dir : dir + "\\";
    for (std::string_view ext : {"exe", "cmd", "bat"}) {
      std::string candidate = base + std::string(name) + "." + std::string(ext);
      if (is_regular_file(candidate)) return candidate;
    }
  }
  return std::string(name);
}

}  // namespace windows

}  // namespace tarnix::session
