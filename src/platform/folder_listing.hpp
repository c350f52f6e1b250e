#pragma once
// One folder's entries as the file system lists them, with each entry's type
// taken from the listing itself where the file system gives it, so that a
// walk does not look up every entry again.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace tarnix::platform {

enum class EntryKind { File, Folder, Link, Other };

struct ListedEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
  // The entry carries the hidden attribute (Windows only; dot names are a
  // convention, not an attribute).
  bool hidden = false;
};

// The type of the entry at `path` itself (a link is not followed), or
// nothing when there is none or it cannot be looked at.
std::optional<EntryKind> entry_kind(const std::filesystem::path& path);

// The entries of the open folder in listing order, without "." and "..".
// Entries whose type cannot be found are left out. A listing that fails
// part way is an error (the system's text), not a shorter list.
Result<std::vector<ListedEntry>> list_open_folder(Fd folder);

// list_open_folder of `folder`, opened without following a link, `folder`
// itself included.
Result<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder);

}  // namespace tarnix::platform
