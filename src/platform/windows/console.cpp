#include "platform/console.hpp"

#include <array>
#include <chrono>
#include <thread>

#include "platform/windows/win_support.hpp"

namespace tarnix::platform {
namespace {

Error cancelled() {
  return Error::from_code(base::kCancelled, "The read was cancelled.");
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

enum class Ready { data, cancelled };

// Waits until a read of `h` would not block for long, or `cancel` is set.
// A console is waited on with the cancel event; a pipe, which cannot be
// waited on, is looked into every few milliseconds; a file is always ready.
Result<Ready> wait_ready(HANDLE h, bool console, const CancelToken* cancel) {
  if (cancel == nullptr) return Ready::data;
  if (console) {
    win::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return fail(win::last_error());
    HANDLE e = event.get();
    auto registration = cancel->on_cancel([e] { ::SetEvent(e); });
    std::array<HANDLE, 2> handles{h, e};
    const DWORD rc = ::WaitForMultipleObjects(2, handles.data(), FALSE, INFINITE);
    if (rc == WAIT_OBJECT_0 + 1) return Ready::cancelled;
    if (rc != WAIT_OBJECT_0) return fail(win::last_error());
    return Ready::data;
  }
  if (::GetFileType(h) != FILE_TYPE_PIPE) return Ready::data;
  for (;;) {
    if (cancel->is_cancelled()) return Ready::cancelled;
    DWORD available = 0;
    // A pipe whose writer is gone reports an error here: the read that
    // follows sees the end of the data.
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
      return Ready::data;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct Input {
  std::string text;  // empty: the end of input, unless interrupted
  bool interrupted = false;
};

// Up to one buffer of input as UTF-8: a console is read in UTF-16
// (ReadConsoleW), anything else as bytes.
Result<Input> read_input(HANDLE h, bool console) {
  if (console) {
    std::array<wchar_t, 2048> buffer;
    DWORD got = 0;
    ::SetLastError(ERROR_SUCCESS);
    if (!::ReadConsoleW(h, buffer.data(), static_cast<DWORD>(buffer.size()) - 1, &got, nullptr)) {
      return fail(win::last_error());
    }
    // Ctrl+C breaks a console read off with nothing read.
    if (got == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED) return Input{{}, true};
    // Ctrl+Z at the start of a line is the console's end of input.
    if (got > 0 && buffer[0] == 0x1a) return Input{};
    std::size_t n = got;
    // A lone high surrogate at the end is completed by the next read.
    if (n > 0 && buffer[n - 1] >= 0xd800 && buffer[n - 1] <= 0xdbff) {
      DWORD more = 0;
      if (::ReadConsoleW(h, buffer.data() + n, 1, &more, nullptr)) n += more;
    }
    return Input{win::narrow(std::wstring_view(buffer.data(), n))};
  }
  std::array<char, 4096> buffer;
  DWORD got = 0;
  if (!::ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return Input{};
    return fail(win::error(code));
  }
  return Input{std::string(buffer.data(), got)};
}

}  // namespace

bool stdin_is_terminal() {
  return is_console(::GetStdHandle(STD_INPUT_HANDLE));
}

namespace {

HANDLE handle_of_descriptor(int fd) {
  Fd borrowed(fd);
  const HANDLE handle = win::handle_of(borrowed);
  borrowed.release();  // the descriptor is not ours
  return handle;
}

}  // namespace

Result<std::optional<std::string>> LineReader::read_some(const CancelToken* cancel) {
  const HANDLE handle = handle_of_descriptor(fd_);
  const bool console = is_console(handle);
  if (TRY(wait_ready(handle, console, cancel)) == Ready::cancelled) return fail(cancelled());
  Input got = TRY(read_input(handle, console));
  // A console read that Ctrl+C broke off: the token tells whether that ends
  // the line's read.
  if (got.interrupted) return std::optional<std::string>(std::string());
  if (got.text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(got.text));
}

bool LineReader::reads_typed_input() const {
  return is_console(handle_of_descriptor(fd_));
}

void LineReader::drop_typed_input() {
  ::FlushConsoleInputBuffer(handle_of_descriptor(fd_));
}

}  // namespace tarnix::platform
