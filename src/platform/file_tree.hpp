#pragma once
// Whole folder trees copied or removed without ever leaving them: a link
// inside a tree is an entry of its own, never the way to its target.

#include <filesystem>

#include "base/error.hpp"
#include "platform/folder_listing.hpp"

namespace tarnix::platform {

// The type of the entry at `path` itself. Link is a symbolic link and, on
// Windows, a reparse point of the name-surrogate kind (a junction or a
// symbolic link); a reparse point of another kind (a file kept in the cloud,
// a deduplicated file) is the file or folder it holds. Errors are the
// system's texts.
Result<EntryKind> tree_entry_kind(const std::filesystem::path& path);

// Makes the entry at `path` itself deletable; failures are ignored. On
// Windows its read-only attribute is cleared (a link's own, never its
// target's); on Linux a file or folder is made writable for its owner (a
// link has no mode of its own and is left alone).
void clear_read_only(const std::filesystem::path& path);

// Removes `path` with everything below it. A link (as tree_entry_kind tells
// it) is removed itself and never followed, so nothing outside the tree is
// touched. A missing path is no error; other failures give the system's
// text.
Result<void> remove_tree(const std::filesystem::path& path);

}  // namespace tarnix::platform
