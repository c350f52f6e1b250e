#pragma once
// What the file functions share: the sharing of their opens, the facts of an
// open file, writing to an open file, deletes with POSIX semantics, and a
// read's failure from a system error code.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "platform/files.hpp"
#include "platform/windows/win_support.hpp"

namespace tarnix::platform::win_files {

// The Windows 10 information class and flags of deletes with POSIX
// semantics, which this compiler's headers declare for newer targets only.
inline constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
inline constexpr DWORD kDispositionDelete = 0x1;
inline constexpr DWORD kDispositionPosixSemantics = 0x2;
inline constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline std::unexpected<ReadFailure> os_failure(DWORD code) {
  return std::unexpected(ReadFailure{ReadFailure::Kind::os, static_cast<int>(code), 0});
}

struct FileFacts {
  DWORD attributes = 0;
  std::uint64_t size = 0;
};

inline std::optional<FileFacts> facts_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileFacts{info.dwFileAttributes,
                   (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

inline bool is_link(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
inline bool is_folder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline bool write_handle(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    if (!::WriteFile(h, bytes.data(), want, &put, nullptr)) return false;
    if (put == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(put);
  }
  return true;
}

}  // namespace tarnix::platform::win_files
