/*
 * Moves bytes through the system handle behind a C run-time descriptor, which Fd owns and closes.
 * A read returns what one ReadFile call gives, while write_all loops until everything is out,
 * sending console text through write_console. A write with a deadline switches a pipe to
 * non-blocking mode for the length of the call and reports how far it got.
 */
#include "platform/fd.hpp"

#include <io.h>

#include <algorithm>
#include <thread>

#include "platform/windows/win_support.hpp"

namespace tarnix::platform {

using Clock = std::chrono::steady_clock;

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test, assigning an object to itself would close the very descriptor it should
  // keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
}

Result<std::size_t> Fd::read_some(std::span<char> buffer) const {
  const HANDLE h = win::handle_of(*this);
  DWORD got = 0;
  // The cap keeps the size within a DWORD: 4 GiB cast directly would become 0. A larger buffer is
  // filled only in part.
  const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30));
  if (!::ReadFile(h, buffer.data(), want, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    // The writer of a pipe is gone: the end of the data.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(win::error(code));
  }
  return static_cast<std::size_t>(got);
}

namespace {

// A console takes UTF-16 text (WriteConsoleW); the bytes are UTF-8.
Result<void> write_console(HANDLE h, std::string_view bytes) {
  const std::wstring text = win::wide(bytes);
  std::wstring_view rest(text);
  while (!rest.empty()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1U << 14));
    if (!::WriteConsoleW(h, rest.data(), want, &put, nullptr)) return fail(win::last_error());
    if (put == 0) return fail(win::error(ERROR_WRITE_FAULT));
    rest.remove_prefix(put);
  }
  return {};
}

}  // namespace

Result<void> Fd::write_all(std::string_view bytes) const {
  const HANDLE h = win::handle_of(*this);
  if (DWORD mode = 0; !bytes.empty() && ::GetConsoleMode(h, &mode)) return write_console(h, bytes);
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    if (!::WriteFile(h, bytes.data(), want, &put, nullptr)) return fail(win::last_error());
    // A call that succeeds but takes nothing would otherwise be repeated without end.
    if (put == 0) return fail(win::error(ERROR_WRITE_FAULT));
    bytes.remove_prefix(put);
  }
  return {};
}

Result<bool> Fd::write_all_until(std::string_view bytes, Clock::time_point deadline) const {
  return TRY(write_some_until(bytes, deadline)) == bytes.size();
}

Result<std::size_t> Fd::write_some_until(std::string_view bytes, Clock::time_point deadline) const {
  const HANDLE h = win::handle_of(*this);
  DWORD mode = 0;
  const bool pipe = ::GetFileType(h) == FILE_TYPE_PIPE &&
                    ::GetNamedPipeHandleStateW(h, &mode, nullptr, nullptr, nullptr, nullptr, 0);
  // Only a pipe whose mode could be read follows the deadline; anything else blocks in write_all
  // until done or failed.
  if (!pipe) {
    TRY(write_all(bytes));
    return bytes.size();
  }
  // A pipe in non-blocking mode takes what fits and returns at once; the
  // mode is the caller's again afterwards.
  DWORD nowait = (mode & ~PIPE_WAIT) | PIPE_NOWAIT;
  ::SetNamedPipeHandleState(h, &nowait, nullptr, nullptr);
  // A destructor puts the mode back on every way out, the failed write included.
  struct Restore {
    HANDLE h;
    DWORD mode;
    ~Restore() { ::SetNamedPipeHandleState(h, &mode, nullptr, nullptr); }
  } restore{h, mode};
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1U << 16));
    if (!::WriteFile(h, bytes.data() + written, want, &put, nullptr)) {
      return fail(win::last_error());
    }
    written += put;
    if (written == bytes.size()) break;
    if (put == 0) {
      // The clock is read only after a write that took nothing, so a deadline already past still
      // lets through what fits at once.
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return written;
}

}  // namespace tarnix::platform
