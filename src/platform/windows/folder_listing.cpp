#include "platform/folder_listing.hpp"

#include "platform/windows/win_support.hpp"

namespace tarnix::platform {

namespace {

// Reparse points (symbolic links, junctions) are links: never followed.
EntryKind kind_of(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::File;
}

}  // namespace

std::optional<EntryKind> entry_kind(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(win::wpath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return kind_of(attributes);
}

std::optional<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder) {
  // The folder itself must not be a link either.
  const DWORD own = ::GetFileAttributesW(win::wpath(folder).c_str());
  if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::nullopt;
  }
  WIN32_FIND_DATAW data;
  const std::wstring pattern = win::wpath(folder / L"*");
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<ListedEntry>{};
    return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({win::narrow(name), kind_of(data.dwFileAttributes),
                       (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0});
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return entries;
}

}  // namespace tarnix::platform
