/*
 * Lists the direct entries of a folder with their kinds, and tells the kind of a single path.
 * list_folder opens the folder and hands the descriptor to list_open_folder, which reads it to the
 * end. Links are reported as links and not followed.
 */
#include "platform/folder_listing.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace tarnix::platform {

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

}  // namespace

std::optional<EntryKind> entry_kind(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return kind_of_mode(st.st_mode);
}

Result<std::vector<ListedEntry>> list_open_folder(Fd folder) {
  DIR* dir = ::fdopendir(folder.get());
  // On failure `folder` still owns the descriptor and closes it; after the release, closedir does.
  if (!dir) return fail(last_os_error());
  folder.release();  // the stream owns it now
  const int fd = ::dirfd(dir);
  std::vector<ListedEntry> entries;
  for (;;) {
    // readdir tells the end from a failure only through errno.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const char* name = entry->d_name;
    // Skips just "." and ".."; other names that begin with a dot are listed.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    EntryKind kind = EntryKind::Other;
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::File;
        break;
      case DT_DIR:
        kind = EntryKind::Folder;
        break;
      case DT_LNK:
        kind = EntryKind::Link;
        break;
      // Some filesystems do not give the type with the name, so it is looked up. An entry that
      // cannot be examined, for instance because it has just been removed, is left out.
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_of_mode(st.st_mode);
        break;
      }
      default:
        break;
    }
    entries.push_back({std::string(name), kind});
  }
  // Saved before closedir can change errno. A failure part-way discards the entries read so far.
  const int code = errno;
  ::closedir(dir);
  if (code != 0) return fail(os_error(code));
  return entries;
}

Result<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder) {
  // O_NOFOLLOW makes this fail when `folder` is itself a link.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  return list_open_folder(Fd(fd));
}

}  // namespace tarnix::platform
