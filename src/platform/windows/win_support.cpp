/*
 * Converts text between UTF-8 and UTF-16, turns system error codes into messages, and links
 * Windows handles with Fd objects and path names. Error messages and path_text go through narrow,
 * text_path through wide. Both conversions call the system twice, first for the length and then
 * for the content.
 */
#include "platform/windows/win_support.hpp"

#include <fcntl.h>
#include <io.h>

#include <vector>

#include <fmt/format.h>

#include "platform/system_rules.hpp"

namespace tarnix::platform::win {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With an explicit length the count includes no terminator, so n is the exact size of the
  // result; a failed call gives 0 and an empty string.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (n != 0 && buffer != nullptr) message = narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) return fmt::format("Unknown error {0} (os error {0})", code);
  return fmt::format("{} (os error {})", message, code);
}

Error error(DWORD code) {
  return Error::from_text(error_text(code));
}

Error last_error() {
  // Call this straight after the failing call, because a later API call can replace the thread's
  // error code.
  return error(::GetLastError());
}

HANDLE handle_of(const Fd& fd) {
  if (!fd) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get()));
}

Fd adopt(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Fd();
  // On success the descriptor owns the handle, so only the failure branch closes it directly.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(handle);
    return Fd();
  }
  return Fd(fd);
}

std::optional<std::wstring> final_path(HANDLE h) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    // On success n leaves out the terminator and is below the buffer size; otherwise it is the
    // size needed, and the loop retries with a larger buffer.
    if (n < buffer.size()) {
      std::wstring path(buffer.data(), n);
      // The prefix has 8 characters; cutting 7 keeps its last backslash, so \\?\UNC\server\share
      // becomes \\server\share.
      if (path.starts_with(LR"(\\?\UNC\)")) return L"\\" + path.substr(7);
      // Only drive paths lose the prefix: in \\?\C:\x the colon is at index 5, giving C:\x. Other
      // forms stay whole.
      if (path.starts_with(LR"(\\?\)") && path.size() >= 6 && path[5] == L':') {
        return path.substr(4);
      }
      return path;
    }
    buffer.resize(n + 1);
  }
}

}  // namespace tarnix::platform::win

namespace tarnix::platform {

std::string path_text(const std::filesystem::path& path) {
  return win::narrow(path.native());
}

std::filesystem::path text_path(std::string_view text) {
  return std::filesystem::path(win::wide(text));
}

}  // namespace tarnix::platform
