/*
 * Replaces files atomically, reads them up to a size limit, deletes them and finds their real
 * paths. write_file_atomic clears leftovers of earlier writes, fills a locked temporary file in
 * the target's folder, flushes it and renames it over the target. The lock on byte 0 is the signal
 * shared with remove_if_stale, which takes a leftover as stale when it can get that lock.
 * Replacing and deleting fall back to handle-based calls with POSIX semantics when the plain call
 * is denied.
 */
#include "platform/files.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/system_rules.hpp"
#include "platform/temp_file_names.hpp"
#include "platform/windows/file_support.hpp"
#include "platform/windows/win_support.hpp"

namespace tarnix::platform {
namespace fs = std::filesystem;
namespace {

using win::final_path;
// What both sides of the file layer share.
using namespace win_files;

// The Windows 10 information class and flags of renames with POSIX
// semantics, which this compiler's headers declare for newer targets only.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// The order and types of the fields must stay, as the system reads this layout for
// kFileRenameInfoEx. `file_name` is only the start of a name that runs on past the struct.
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;
  WCHAR file_name[1];
};

std::string random_suffix() {
  std::random_device device;
  std::array<unsigned char, kTempSuffixLength> raw{};
  for (unsigned char& b : raw) b = static_cast<unsigned char>(device());
  return temp_suffix(raw);
}

std::uintmax_t one_past(std::uintmax_t limit) {
  // At the largest value the sum would wrap to 0, and read_capped would then read nothing.
  return limit == std::numeric_limits<std::uintmax_t>::max() ? limit : limit + 1;
}

// Removes the temporary file `path` when no writer holds its lock.
void remove_if_stale(const fs::path& path) {
  win::Handle h(::CreateFileW(win::wpath(path).c_str(), GENERIC_READ | DELETE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return;
  const auto facts = facts_of(h.get());
  // The open does not follow a link, so a link with a temporary file's name shows up here as
  // itself and is left alone.
  if (!facts || is_link(facts->attributes) || is_folder(facts->attributes)) return;
  OVERLAPPED at{};
  if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return;
  }
  FILE_DISPOSITION_INFO gone{TRUE};
  ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone);
}

void clean_temp_files(const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  // Names are collected first, so that deletions do not change the folder while it is being
  // listed. A listing error ends the search quietly, and what was found is still cleaned.
  std::vector<fs::path> found;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (name.starts_with(prefix) && is_temp_file_name(name)) found.push_back(it->path());
  }
  for (const auto& path : found) remove_if_stale(path);
}

// Renames the open file `h` to `target` through its handle, replacing it,
// with POSIX semantics (a target that another process holds open is still
// replaced).
bool rename_by_handle(HANDLE h, const std::wstring& target) {
  // In a 64-bit build the struct takes 24 bytes and the name starts at 20, so a 10-character
  // target gets 44 bytes and ends at 40, with zeros after it. The length field counts bytes, here
  // 20.
  std::vector<char> storage(sizeof(RenameInfoEx) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInfoEx*>(storage.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->file_name);
  return ::SetFileInformationByHandle(h, kFileRenameInfoEx, info,
                                      static_cast<DWORD>(storage.size())) != FALSE;
}

}  // namespace

void remove_stale_temp_files(const fs::path& dir) {
  clean_temp_files(dir, "");
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, unsigned mode) {
  const fs::path dir = target.parent_path();
  const std::string target_name = path_text(target.filename());
  const std::string prefix = temp_prefix(target_name);
  clean_temp_files(dir, prefix);

  // The writer holds a lock on its temporary file until the rename, so a
  // cleaner never removes it while it lives.
  fs::path temp;
  win::Handle file;
  for (int attempt = 0; !file; ++attempt) {
    // Attempts 0 to 99 each try a new random name; a creation error other than a taken name ends
    // the write at once.
    if (attempt == 100) return fail(win::error(ERROR_FILE_EXISTS));
    temp = dir / fs::path(win::wide(prefix + random_suffix()));
    file =
        win::Handle(::CreateFileW(win::wpath(temp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return fail(win::last_error());
    }
    OVERLAPPED at{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) file.reset();
  }
  // The code comes in as an argument so that the last error is read before the deletion request
  // can overwrite it.
  auto abandon = [&](DWORD code) {
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
    return fail(win::error(code));
  };
  if (!write_handle(file.get(), bytes)) return abandon(::GetLastError());
  // Flushed before the rename, so that the target's name does not come to stand for data still
  // only in the cache.
  if (!::FlushFileBuffers(file.get())) return abandon(::GetLastError());
  // Windows has no mode bits; a file without the owner's write bit is read-only.
  if ((mode & 0200) == 0) {
    // 0444 & 0200 is 0 and marks the file; 0600 does not. The present values are read first so the
    // times go back unchanged, and marking before the rename makes the target appear already
    // read-only.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
      basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
      ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
    }
  }
  const std::wstring to = win::wpath(target);
  if (!::MoveFileExW(win::wpath(temp).c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    // A target that another process holds open is replaced through the
    // handle, with POSIX semantics.
    if (code != ERROR_ACCESS_DENIED) return abandon(code);
    const fs::path absolute = fs::absolute(target);
    if (!rename_by_handle(file.get(), win::wpath(absolute))) return abandon(::GetLastError());
  }
  return {};
}

Result<void> create_private_dir(const fs::path& dir) {
  if (dir.empty()) return {};
  const DWORD attributes = ::GetFileAttributesW(win::wpath(dir).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (is_folder(attributes)) return {};
    return fail(win::error(ERROR_DIRECTORY));
  }
  const DWORD missing = ::GetLastError();
  if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND) {
    return fail(win::error(missing));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) TRY(create_private_dir(dir.parent_path()));
  // The folder takes the access rules of the person's profile folder above
  // it, which only they and the system can use.
  if (!::CreateDirectoryW(win::wpath(dir).c_str(), nullptr)) {
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return {};
    return fail(win::last_error());
  }
  return {};
}

CappedRead read_capped(const Fd& fd, std::uintmax_t limit) {
  const HANDLE h = win::handle_of(fd);
  const auto facts = facts_of(h);
  // Tested before a failure of `facts` is reported, so a pipe or console gives not_regular instead
  // of a system error.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::not_regular});
  }
  if (!facts) return os_failure(::GetLastError());
  if (is_folder(facts->attributes)) return std::unexpected(ReadFailure{ReadFailure::Kind::folder});
  if (facts->size > limit) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::too_large, 0, facts->size});
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(facts->size));
  // One byte over the limit is enough to show that the file grew after its size was taken. With a
  // limit of 100000, a full first read of 65536 leaves at most 34465 to ask for.
  const std::uintmax_t most = one_past(limit);
  std::array<char, 65536> chunk;
  while (data.size() < most) {
    const auto want =
        static_cast<DWORD>(std::min<std::uintmax_t>(chunk.size(), most - data.size()));
    DWORD got = 0;
    if (!::ReadFile(h, chunk.data(), want, &got, nullptr)) return os_failure(::GetLastError());
    if (got == 0) break;
    data.append(chunk.data(), got);
  }
  if (data.size() > limit) {
    const auto now = facts_of(h);
    const std::uintmax_t grown = now ? now->size : 0;
    // The count of bytes read stands in when the file has shrunk again or its size cannot be had,
    // so the reported size is above the limit.
    return std::unexpected(
        ReadFailure{ReadFailure::Kind::too_large, 0, std::max<std::uintmax_t>(grown, data.size())});
  }
  return data;
}

CappedRead read_file_capped(const fs::path& path, std::uintmax_t limit) {
  // Backup semantics let a folder open, so that read_capped can report it as a folder rather than
  // as access denied.
  win::Handle h(::CreateFileW(win::wpath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return os_failure(::GetLastError());
  Fd fd = win::adopt(h.release());
  if (!fd) return os_failure(ERROR_TOO_MANY_OPEN_FILES);
  return read_capped(fd, limit);
}

Result<void> remove_file(const fs::path& path) {
  const std::wstring name = win::wpath(path);
  if (::DeleteFileW(name.c_str())) return {};
  const DWORD code = ::GetLastError();
  if (code != ERROR_ACCESS_DENIED) return fail(win::error(code));
  // A read-only file, or one another process holds open with sharing for
  // deletion: marked deleted through its handle, with POSIX semantics.
  win::Handle h(::CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // Opened without backup semantics, a folder, which DeleteFileW also denies, gives no handle here
  // and so is not deleted.
  if (h) {
    DWORD flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    if (::SetFileInformationByHandle(h.get(), kFileDispositionInfoEx, &flags, sizeof flags)) {
      return {};
    }
  }
  return fail(win::error(ERROR_ACCESS_DENIED));
}

// The path is opened and the system asked for the handle's final name, so links are followed and
// the entry must exist; on failure the result is empty and `ec` is set.
fs::path canonical_path(const fs::path& path, std::error_code& ec) {
  ec.clear();
  win::Handle h(::CreateFileW(win::wpath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  while (h) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) break;
    if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
    buffer.resize(n + 1);
  }
  ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
  return {};
}

std::optional<fs::path> descriptor_path(const Fd& file) {
  const HANDLE h = win::handle_of(file);
  FILE_STANDARD_INFO standard{};
  // A file marked for deletion may still have a name while handles are open, so the mark is looked
  // at first. If this query fails, the path is still tried.
  if (::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending) {
    return std::nullopt;
  }
  auto path = final_path(h);
  if (!path) return std::nullopt;
  return fs::path(*path);
}

}  // namespace tarnix::platform
