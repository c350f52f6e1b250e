#include "tools/undo.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;

enum class Outcome { restored, skipped, leads_elsewhere, leads_to_protected };

// Whether the open regular file holds exactly `expected` as valid UTF-8
// text. Reads at most one byte more than `expected` has.
bool holds_exactly(const platform::Fd& file, std::string_view expected) {
  auto data = platform::read_capped(file, expected.size());
  return data && *data == expected && is_valid_utf8(*data);
}

// The file is put back only where the edit was: at the recorded path beneath
// the project, opened without following any link, and the file whose text
// was checked is the one written or removed. A recorded path that now
// resolves to another place (a folder swapped for a link) is refused.
Outcome undo_one(const fs::path& project, const session::Change& change) {
  auto resolved = session::resolve_project_path(project, change.path);
  if (!resolved) return Outcome::skipped;
  const fs::path recorded = (project / platform::text_path(change.path)).lexically_normal();
  if (*resolved != recorded) {
    return session::is_protected_project_file(session::project_relative_path(project, *resolved))
               ? Outcome::leads_to_protected
               : Outcome::leads_elsewhere;
  }

  if (change.before) {
    // Emptied and rewritten in place, as the file write made it, so that
    // its mode, owner, links and attributes stay.
    auto file = platform::open_inside(project, recorded, platform::Access::update);
    if (!file || !holds_exactly(*file, change.after)) return Outcome::skipped;
    return platform::rewrite_open_file(*file, *change.before) ? Outcome::restored
                                                              : Outcome::skipped;
  }
  auto folder = platform::open_inside(project, recorded.parent_path(), platform::Access::folder);
  if (!folder) return Outcome::skipped;
  const fs::path name = recorded.filename();
  auto file = platform::open_beneath(*folder, name, platform::Access::read);
  if (!file || !holds_exactly(*file, change.after)) return Outcome::skipped;
  return platform::remove_if_same(*folder, platform::path_text(name), *file) ? Outcome::restored
                                                                             : Outcome::skipped;
}

void add_once(std::vector<std::string>& list, std::string entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

}  // namespace

RestoreResult restore_changes(const fs::path& project,
                              const std::vector<session::Change>& changes) {
  RestoreResult result;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    switch (undo_one(project, *it)) {
      case Outcome::restored:
        add_once(result.restored, it->path);
        break;
      case Outcome::skipped:
        add_once(result.skipped, it->path);
        break;
      case Outcome::leads_elsewhere:
        add_once(result.skipped,
                 fmt::format("{} (refused: the path now leads elsewhere)", it->path));
        break;
      case Outcome::leads_to_protected:
        add_once(result.skipped,
                 fmt::format("{} (refused: the path now leads to a protected file)", it->path));
        break;
    }
  }
  return result;
}

}  // namespace tarnix::tools
