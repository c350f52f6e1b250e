#include "session/project_paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/program_search.hpp"
#include "platform/system_rules.hpp"
#include "platform/unicode.hpp"
#include "session/path_text.hpp"
#include "session/windows_paths.hpp"

namespace tarnix::session {
namespace fs = std::filesystem;
namespace {

using base::ascii_lowered;

using path_text::checked_text;
using path_text::is_any_sep;
using path_text::normalize_onto;
using path_text::outside_message;
using path_text::split_nonempty;

bool same_text(std::string_view a, std::string_view b) {
  return a == b;
}

// Windows names compare by their Unicode lower case.
bool same_component(std::string_view a, std::string_view b) {
  if constexpr (platform::kWindowsPaths)
    return a == b || platform::lower_case(a) == platform::lower_case(b);
  return a == b;
}

// The components of a native path: the root first for an absolute one ("/",
// or on Windows the drive or share), then the names.
std::vector<std::string> native_components(const fs::path& p) {
  const std::string s = platform::path_text(p);
  std::vector<std::string> parts;
  if constexpr (platform::kWindowsPaths) {
    const windows::PathParts split = windows::split_path(s);
    if (!split.prefix_text.empty() || split.has_root) parts.push_back(split.prefix_text + "\\");
    for (const auto& name : split.components) parts.push_back(name);
    return parts;
  }
  if (!s.empty() && s[0] == '/') parts.emplace_back("/");
  for (auto& name : split_nonempty(s, [](char c) { return c == '/'; })) {
    parts.push_back(std::move(name));
  }
  return parts;
}

// The lexical form of `text` for `project`: a Windows path checked by the
// Windows rules, else the names joined below "/".
Result<fs::path> lexical_project_path(const fs::path& project, std::string_view text) {
  if constexpr (platform::kWindowsPaths) {
    return platform::text_path(
        TRY(windows::normalize_project_path(platform::path_text(project), text)));
  }
  const std::string_view trimmed = TRY(checked_text(text));
  // Drives, shares and extended-length forms never name a place inside a
  // project here. (A leading `//` is just the root on Linux.)
  const windows::Prefix prefix = windows::split_path(trimmed).prefix;
  if (prefix != windows::Prefix::None &&
      !(prefix == windows::Prefix::Unc && trimmed.starts_with("//"))) {
    return fail(outside_message(text));
  }
  const std::vector<std::string> project_parts =
      split_nonempty(platform::path_text(project), [](char c) { return c == '/'; });
  std::vector<std::string> built;
  if (!is_any_sep(trimmed.front())) built = project_parts;
  TRY(normalize_onto(built, project_parts, split_nonempty(trimmed, is_any_sep), same_text, text));
  fs::path normal("/");
  for (const auto& name : built) normal /= platform::text_path(name);
  return normal;
}

// The canonical path of an existing file; on Windows in plain form where
// the system gives the extended-length one.
fs::path canonical_of(const fs::path& path, std::error_code& ec) {
  fs::path canonical = platform::canonical_path(path, ec);
  if constexpr (platform::kWindowsPaths) {
    if (!ec) {
      canonical = platform::text_path(windows::canonical_form(platform::path_text(canonical)));
    }
  }
  return canonical;
}

}  // namespace

Result<fs::path> open_project_folder(std::string_view text) {
  // Each text names the folder as it was given and says what is wrong with it.
  if (text.empty()) return fail("Cannot open the project folder: no folder was given.");
  const std::string named = base::decode_lossy(text);
  // The system would read the text only up to a NUL and open another folder.
  if (text.find('\0') != std::string_view::npos) {
    return fail("Cannot open the project folder: the path holds a NUL character.");
  }
  std::error_code ec;
  fs::path canonical = canonical_of(platform::text_path(text), ec);
  if (ec) {
    return fail(fmt::format("Cannot open the project folder: {}: {}", named,
                            platform::error_code_text(ec)));
  }
  if (!fs::is_directory(canonical, ec) || ec) return fail("The project path is not a folder.");
  if (canonical == canonical.root_path()) {
    // On Windows the root is that of a drive or a share.
    if constexpr (platform::kWindowsPaths) {
      return fail("A whole drive cannot be used as a project. Choose a folder inside it.");
    }
    return fail(
        fmt::format("The root folder {} cannot be used as a project. Choose a folder inside it.",
                    base::decode_lossy(platform::path_text(canonical))));
  }
  // A folder whose entries cannot be read would look empty to every tool.
  const auto unreadable = [&](const Error& e) {
    return fail(fmt::format("Cannot open the project folder: {}: {}", named, e.message));
  };
  auto folder = platform::open_folder(canonical);
  if (!folder) return unreadable(folder.error());
  if (auto listed = platform::open_beneath(*folder, ".", platform::Access::list); !listed) {
    return unreadable(listed.error());
  }
  return canonical;
}

Result<fs::path> resolve_project_path(const fs::path& project, std::string_view text) {
  const fs::path normal = TRY(lexical_project_path(project, text));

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
  fs::path result = canonical_of(existing, ec);
  if (ec) return fail(outside_message(text));
  for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) result /= *it;

  if (!path_is_inside(project, result)) return fail(outside_message(text));
  return result;
}

bool path_is_inside(const fs::path& folder, const fs::path& path) {
  const auto f = native_components(folder);
  const auto p = native_components(path);
  if (p.size() < f.size()) return false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (!same_component(f[i], p[i])) return false;
  }
  return true;
}

std::string project_relative_path(const fs::path& folder, const fs::path& path) {
  if constexpr (platform::kWindowsPaths) {
    const auto f = native_components(folder);
    const auto p = native_components(path);
    std::string out;
    for (size_t i = f.size(); i < p.size(); ++i) {
      if (!out.empty()) out += '/';
      out += p[i];
    }
    return out.empty() ? "." : out;
  }
  return project_relative_text(folder, platform::path_text(path));
}

std::string project_relative_text(const fs::path& folder, std::string_view path) {
  if constexpr (platform::kWindowsPaths) {
    return project_relative_path(folder, platform::text_path(path));
  }
  // The components are counted and copied in place, without splitting either
  // path: walks ask this for every file.
  const auto each_component = [](std::string_view s, auto&& fn) {
    if (!s.empty() && s[0] == '/') fn(std::string_view("/"));
    for (std::size_t at = 0; at < s.size();) {
      const std::size_t end = std::min(s.find('/', at), s.size());
      if (end > at) fn(s.substr(at, end - at));
      at = end + 1;
    }
  };
  std::size_t skip = 0;
  each_component(platform::path_text(folder), [&](std::string_view) { ++skip; });
  std::string out;
  each_component(path, [&](std::string_view part) {
    if (skip > 0) {
      --skip;
      return;
    }
    if (!out.empty()) out += '/';
    out += part;
  });
  return out.empty() ? "." : out;
}

std::optional<std::string> read_small_project_file(const fs::path& project, std::string_view text) {
  auto path = resolve_project_path(project, text);
  if (!path) return std::nullopt;
  auto data = platform::read_capped_inside(project, *path, kSmallProjectFileLimit);
  if (!data || !base::is_valid_utf8(*data)) return std::nullopt;
  return std::move(*data);
}

fs::path find_on_path(std::string_view name) {
  if constexpr (platform::kWindowsPaths) {
    const std::string path = platform::environment_variable("PATH").value_or("");
    return platform::text_path(windows::find_on_path(name, path, [](const std::string& candidate) {
      std::error_code ec;
      return fs::is_regular_file(platform::text_path(candidate), ec);
    }));
  }
  if (auto found = platform::find_program_on_path(name)) return std::move(*found);
  return platform::text_path(name);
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

}  // namespace tarnix::session
