/*
 * Waits for input and cancellation together, so that a read blocked on a silent terminal or pipe
 * can still be ended. LineReader::read_line calls read_some repeatedly during its turn, and each
 * call gives at most one buffer of bytes, which need not end at a line.
 */
#include "platform/console.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/process_support.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tarnix::platform {
namespace {

Error cancelled() {
  return Error::from_code(base::kCancelled, "The read was cancelled.");
}

}  // namespace

bool stdin_is_terminal() {
  return ::isatty(0) == 1;
}

Result<std::optional<std::string>> LineReader::read_some(const CancelToken* cancel) {
  const auto wake = TRY(linux_process::CancelWake::open(cancel));
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    int ready = ::poll(fds, wake ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // Checked before the input, so a cancelled call leaves waiting bytes unread in the descriptor.
    if (wake && (fds[1].revents & POLLIN) != 0) return fail(cancelled());
    // Events other than POLLIN count too: after a hang-up, read must run to report the end.
    if (fds[0].revents == 0) continue;

    char buffer[4096];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(last_os_error());
    }
    if (n == 0) return std::optional<std::string>();
    return std::optional<std::string>(std::string(buffer, static_cast<std::size_t>(n)));
  }
}

bool LineReader::reads_typed_input() const {
  return ::isatty(fd_) == 1;
}

void LineReader::drop_typed_input() {
  ::tcflush(fd_, TCIFLUSH);
}

}  // namespace tarnix::platform
