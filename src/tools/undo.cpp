#include "tools/undo.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "session/project_paths.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;

// Whether the regular file at `path` holds exactly `expected` as valid UTF-8
// text. Reads at most one byte more than `expected` has.
bool holds_exactly(const fs::path& path, std::string_view expected) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data;
  std::array<char, 65536> chunk;
  while (data.size() <= expected.size()) {
    const std::size_t want = std::min(chunk.size(), expected.size() + 1 - data.size());
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    data.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return false;
    if (!in) break;
  }
  return data == expected && is_valid_utf8(data);
}

bool undo_one(const fs::path& project, const session::Change& change) {
  auto path = session::resolve_project_path(project, change.path);
  if (!path || !holds_exactly(*path, change.after)) return false;
  if (!change.before) return platform::remove_file(*path).has_value();
  std::error_code ec;
  const fs::file_status st = fs::status(*path, ec);
  if (ec) return false;
  const auto mode = static_cast<unsigned>(st.permissions() & fs::perms::mask);
  return platform::write_file_atomic(*path, *change.before, mode).has_value();
}

void add_once(std::vector<std::string>& list, const std::string& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

}  // namespace

RestoreResult restore_changes(const fs::path& project,
                              const std::vector<session::Change>& changes) {
  RestoreResult result;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    add_once(undo_one(project, *it) ? result.restored : result.skipped, it->path);
  }
  return result;
}

}  // namespace tarnix::tools
