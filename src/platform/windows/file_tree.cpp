#include "platform/file_tree.hpp"

#include <expected>
#include <string>

#include "platform/windows/win_support.hpp"

namespace tarnix::platform {

namespace {

// What the listing says of one entry: its attributes and, for a reparse
// point, its tag.
struct Entry {
  DWORD attributes = 0;
  DWORD tag = 0;
};

bool is_link(const Entry& entry) {
  if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // A reparse point whose tag is not given cannot be told apart from a link
  // (Wine shows a Unix symbolic link to a folder so): it is not followed
  // either.
  return entry.tag == 0 || IsReparseTagNameSurrogate(entry.tag);
}

bool is_folder(const Entry& entry) {
  return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The entry at `path` itself; the error code on failure.
std::expected<Entry, DWORD> look_at(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(::GetLastError());
  }
  Entry entry{data.dwFileAttributes, 0};
  if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Only the listing gives the tag: a search for the name itself.
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return std::unexpected(::GetLastError());
    ::FindClose(find);
    entry = {found.dwFileAttributes, found.dwReserved0};
  }
  return entry;
}

Result<void> remove_entry(const std::wstring& path, const Entry& entry) {
  if (is_folder(entry) && !is_link(entry)) {
    WIN32_FIND_DATAW found;
    const std::wstring folder = path.ends_with(L'\\') || path.ends_with(L'/') ? path : path + L"\\";
    const std::wstring pattern = folder + L"*";
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return fail(win::last_error());
    Result<void> removed;
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      removed = remove_entry(folder + found.cFileName, {found.dwFileAttributes, found.dwReserved0});
    } while (removed && ::FindNextFileW(find, &found));
    const DWORD code = removed ? ::GetLastError() : ERROR_NO_MORE_FILES;
    ::FindClose(find);
    if (!removed) return removed;
    if (code != ERROR_NO_MORE_FILES) return fail(win::error(code));
  }
  // A link to a folder is a folder entry of its own: removing it leaves
  // its target as it is.
  const BOOL done =
      is_folder(entry) ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  if (!done) return fail(win::last_error());
  return {};
}

}  // namespace

Result<EntryKind> tree_entry_kind(const std::filesystem::path& path) {
  const auto entry = look_at(win::wpath(path));
  if (!entry) return fail(win::error(entry.error()));
  if (is_link(*entry)) return EntryKind::Link;
  if (is_folder(*entry)) return EntryKind::Folder;
  if ((entry->attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::File;
}

void clear_read_only(const std::filesystem::path& path) {
  // The entry itself is opened, a link's own attributes changed.
  win::Handle h(
      ::CreateFileW(win::wpath(path).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return;
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &info, sizeof info)) return;
  if ((info.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // No attribute at all reads as "leave them", and zero times as "keep them".
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
  info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
  (void)::SetFileInformationByHandle(h.get(), FileBasicInfo, &info, sizeof info);
}

Result<void> remove_tree(const std::filesystem::path& path) {
  const std::wstring wide = win::wpath(path);
  const auto entry = look_at(wide);
  if (!entry) {
    if (entry.error() == ERROR_FILE_NOT_FOUND || entry.error() == ERROR_PATH_NOT_FOUND) return {};
    return fail(win::error(entry.error()));
  }
  return remove_entry(wide, *entry);
}

}  // namespace tarnix::platform
