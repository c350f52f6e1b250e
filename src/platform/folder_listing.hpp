#pragma once
// One folder's entries as the file system lists them, with each entry's type
// taken from the listing itself where the file system gives it, so that a
// walk does not look up every entry again.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The entries of `folder` in listing order, without "." and "..". Entries
// whose type cannot be found are left out; nothing when the folder cannot
// be opened. Links are never followed, `folder` itself included.
std::optional<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder);

}  // namespace tarnix::platform
