#include "platform/console.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/os_error.hpp"
#include "platform/linux/process_support.hpp"
#include "platform/process.hpp"

namespace tarnix::platform {
namespace {

Error cancelled() {
  return Error::from_code(base::kCancelled, "The read was cancelled.");
}

// Frees the reader's turn when the read ends, however it ends.
struct Turn {
  std::mutex& mutex;
  std::condition_variable_any& free;
  bool& busy;
  ~Turn() {
    {
      std::lock_guard<std::mutex> held(mutex);
      busy = false;
    }
    free.notify_one();
  }
};

}  // namespace

bool stdin_is_terminal() {
  return ::isatty(0) == 1;
}

Result<std::optional<std::string>> LineReader::read_line(const CancelToken* cancel) {
  {
    std::unique_lock<std::mutex> held(mutex_);
    if (cancel) {
      if (!free_.wait(held, cancel->stop_token(), [&] { return !busy_; })) return fail(cancelled());
    } else {
      free_.wait(held, [&] { return !busy_; });
    }
    busy_ = true;
  }
  Turn turn{mutex_, free_, busy_};
  // Only the caller whose turn it is touches pending_.

  const auto wake = TRY(linux_process::CancelWake::open(cancel));

  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    if (cancel && cancel->is_cancelled()) return fail(cancelled());

    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    int ready = ::poll(fds, wake ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (wake && (fds[1].revents & POLLIN) != 0) return fail(cancelled());
    if (fds[0].revents == 0) continue;

    char buffer[4096];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(last_os_error());
    }
    if (n == 0) {
      if (pending_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(pending_, {}));
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void LineReader::discard_unread(const CancelToken* cancel) {
  // A pipe or a file holds what was sent on purpose, not typed.
  if (::isatty(fd_) != 1) return;
  std::unique_lock<std::mutex> held(mutex_);
  if (cancel) {
    if (!free_.wait(held, cancel->stop_token(), [&] { return !busy_; })) return;
  } else {
    free_.wait(held, [&] { return !busy_; });
  }
  pending_.clear();
  ::tcflush(fd_, TCIFLUSH);
}

LineReader& stdin_reader() {
  // Never destroyed: a reader thread may still wait on it while the process
  // exits.
  static LineReader* reader = new LineReader(0);
  return *reader;
}

}  // namespace tarnix::platform
