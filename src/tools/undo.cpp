#include "tools/undo.hpp"

#include <algorithm>
#include <string_view>

#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "session/project_paths.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;

// Whether the regular file at `path` inside `project` holds exactly
// `expected` as valid UTF-8 text. Reads at most one byte more than
// `expected` has.
bool holds_exactly(const fs::path& project, const fs::path& path, std::string_view expected) {
  auto data = platform::read_capped_inside(project, path, expected.size());
  return data && *data == expected && is_valid_utf8(*data);
}

// The file is put back in place, as the file write made it: emptied and
// rewritten, so that its mode, owner, links and attributes stay.
bool undo_one(const fs::path& project, const session::Change& change) {
  auto path = session::resolve_project_path(project, change.path);
  if (!path || !holds_exactly(project, *path, change.after)) return false;
  if (!change.before) return platform::remove_inside(project, *path).has_value();
  return platform::write_inside(project, *path, *change.before).has_value();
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
