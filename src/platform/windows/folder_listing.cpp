/*
 * Lists a folder's direct entries and sorts them into links, folders, files and others by their
 * attribute bits. list_folder opens a path, rejects links and non-folders, and passes the open
 * handle to list_open_folder, which asks it for its path and enumerates there. Single paths and
 * listed entries go through the same classification, so both follow one rule.
 */
#include "platform/folder_listing.hpp"

#include "platform/windows/win_support.hpp"

namespace tarnix::platform {

namespace {

// Reparse points (symbolic links, junctions) are links: never followed.
EntryKind kind_of(DWORD attributes) {
  // This test must come first: a junction or folder link also carries the directory bit and would
  // otherwise count as a folder.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::File;
}

}  // namespace

// Attributes are read without following a link at the last name, so a link whose target is gone
// still gives Link. Failure of whatever kind gives no value.
std::optional<EntryKind> entry_kind(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(win::wpath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return kind_of(attributes);
}

// Takes the `Fd` by value to hold the folder open during the enumeration, which itself goes by
// path. Entries come in the file system's order.
Result<std::vector<ListedEntry>> list_open_folder(Fd folder) {
  const auto base = win::final_path(win::handle_of(folder));
  if (!base) return fail(win::last_error());
  WIN32_FIND_DATAW data;
  const std::wstring pattern = win::wpath(std::filesystem::path(*base) / L"*");
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<ListedEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root lists no "." or "..": an empty one has no entry at all.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return fail(win::last_error());
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({win::narrow(name), kind_of(data.dwFileAttributes),
                       (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0});
  } while (::FindNextFileW(find, &data));
  // Read before FindClose, which may overwrite it. The loop also ends on a real error, and only
  // this code tells that from the end of the list.
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return fail(win::error(code));
  return entries;
}

Result<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder) {
  // The folder itself must not be a link either.
  win::Handle h(::CreateFileW(win::wpath(folder).c_str(),
                              FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return fail(win::last_error());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return fail(win::last_error());
  const EntryKind kind = kind_of(info.dwFileAttributes);
  if (kind == EntryKind::Link) return fail(win::error(ERROR_CANT_RESOLVE_FILENAME));
  if (kind != EntryKind::Folder) return fail(win::error(ERROR_DIRECTORY));
  Fd fd = win::adopt(h.release());
  if (!fd) return fail(win::error(ERROR_TOO_MANY_OPEN_FILES));
  return list_open_folder(std::move(fd));
}

}  // namespace tarnix::platform
