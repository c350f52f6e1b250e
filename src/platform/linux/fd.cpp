/*
 * Owns a file descriptor and moves bytes through it, either until done or until a deadline. Reads
 * and writes that a signal interrupts start again, and write_all_until is write_some_until with
 * the count reduced to done or not done.
 */
#include "platform/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/linux/process_support.hpp"
#include "platform/os_error.hpp"

namespace tarnix::platform {

using linux_process::Clock;

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor held so far before taking the other; without the check above,
    // self-assignment would close the one to keep.
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);  // not retried: Linux releases the fd even on EINTR
  fd_ = -1;
}

Result<std::size_t> Fd::read_some(std::span<char> buffer) const {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // 0 is the end of the input, or an empty buffer.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error());
  }
}

Result<void> Fd::write_all(std::string_view bytes) const {
  linux_process::ignore_sigpipe();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) return fail(os_error(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<bool> Fd::write_all_until(std::string_view bytes, Clock::time_point deadline) const {
  return TRY(write_some_until(bytes, deadline)) == bytes.size();
}

Result<std::size_t> Fd::write_some_until(std::string_view bytes, Clock::time_point deadline) const {
  linux_process::ignore_sigpipe();
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return fail(last_os_error());
  const bool was_blocking = (flags & O_NONBLOCK) == 0;
  // The flag belongs to the open file, which duplicated descriptors share, so `restore` puts the
  // old flags back on each way out.
  if (was_blocking && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return fail(last_os_error());
  struct Restore {
    int fd, flags;
    bool active;
    ~Restore() {
      if (active) ::fcntl(fd, F_SETFL, flags);
    }
  } restore{fd_, flags, was_blocking};

  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return fail(os_error(EIO));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(last_os_error());
    // Tested only once a write would block, so even a deadline already past allows one attempt,
    // and bytes the other side takes at once still go out.
    if (Clock::now() >= deadline) break;
    std::array<pollfd, 1> fds{pollfd{fd_, POLLOUT, 0}};
    if (TRY(linux_process::poll_until(fds, deadline)) == 0) break;
    // POLLERR or POLLHUP: the next write reports the broken pipe.
  }
  return written;
}

}  // namespace tarnix::platform
