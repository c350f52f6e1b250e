#include "platform/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::optional<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ListedEntry out{std::string(name), EntryKind::Other};
    switch (entry->d_type) {
      case DT_REG:
        out.kind = EntryKind::File;
        break;
      case DT_DIR:
        out.kind = EntryKind::Folder;
        break;
      case DT_LNK:
        out.kind = EntryKind::Link;
        break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.kind = kind_of_mode(st.st_mode);
        break;
      }
      default:
        break;
    }
    entries.push_back(std::move(out));
  }
  ::closedir(dir);
  return entries;
}

}  // namespace tarnix::platform
