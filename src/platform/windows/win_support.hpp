#pragma once
// What the Windows implementations share: UTF-8 and UTF-16 conversions, the
// system's error texts, and the Windows handle behind an Fd.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace tarnix::platform::win {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// An environment value's text and back: as wide and narrow, except that a
// surrogate without its pair is kept as the three bytes of its number (not
// UTF-8), so that a value read and passed on again is unchanged.
std::string value_bytes(std::wstring_view utf16);
std::wstring value_units(std::string_view bytes);

// The system's message for `code` from FormatMessageW, then
// " (os error {code})".
std::string error_text(DWORD code);
Error error(DWORD code);
Error last_error();

// The handle behind `fd` (INVALID_HANDLE_VALUE when there is none).
HANDLE handle_of(const Fd& fd);
// An Fd that owns `handle` (closed with it); empty when it cannot be made,
// with `handle` closed.
Fd adopt(HANDLE handle);

// An owned handle, closed on destruction.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The path of an open handle in plain form (`C:\...`, `\\server\share\...`).
std::optional<std::wstring> final_path(HANDLE h);

// The path in the form the wide API takes.
inline std::wstring wpath(const std::filesystem::path& p) {
  return p.wstring();
}

}  // namespace tarnix::platform::win
