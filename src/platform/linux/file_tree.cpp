/*
 * Tells the kind of an entry, makes entries writable and deletes whole trees, acting on a link
 * itself and not on its target.
 */
#include "platform/file_tree.hpp"

#include <errno.h>
#include <sys/stat.h>

#include <system_error>

#include "platform/os_error.hpp"

namespace tarnix::platform {

Result<EntryKind> tree_entry_kind(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error());
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

void clear_read_only(const std::filesystem::path& path) {
  struct stat st;
  // chmod follows links, so a link is left alone. Otherwise the owner's write bit is added to the
  // mode: 0444 becomes 0644.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  (void)::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

Result<void> remove_tree(const std::filesystem::path& path) {
  // The library's removal removes links without following them.
  std::error_code ec;
  // A path that does not exist counts as removed: remove_all sets no error for it.
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(os_error(ec.value()));
  return {};
}

}  // namespace tarnix::platform
