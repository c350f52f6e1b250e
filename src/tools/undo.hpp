#pragma once
// Putting files back as they were before a turn changed them.

#include <filesystem>
#include <string>
#include <vector>

#include "session/session_record.hpp"

namespace tarnix::tools {

struct RestoreResult {
  std::vector<std::string> restored;  // paths as recorded, each once
  std::vector<std::string> skipped;   // paths left as they are, each once; a refused path
                                      // carries the reason after it
  bool operator==(const RestoreResult&) const = default;
};

// Undoes `changes` (in the order they were made) from the last to the first,
// inside `project` (an opened project folder). A file is put back only when
// its content is still exactly the change's `after`: the `before` text is
// written over it, or the file is removed when the change created it. The
// file is opened at the recorded path beneath the project without following
// a link; a path that now resolves to another place is refused, and listed as
// skipped with "(refused: the path now leads elsewhere)", or "... leads to a
// protected file)" when that place is one. Every other case leaves the file
// alone and lists the path as skipped. A path changed several times can be
// in both lists when only some of its changes could be undone.
RestoreResult restore_changes(const std::filesystem::path& project,
                              const std::vector<session::Change>& changes);

}  // namespace tarnix::tools
