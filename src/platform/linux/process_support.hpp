#pragma once
// What the process files share: the steady clock of their deadlines, a
// deadline from a limit, a poll that resumes after signals, and SIGPIPE
// turned into EPIPE.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <span>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace tarnix::platform::linux_process {

using Clock = std::chrono::steady_clock;

// An event descriptor that a cancel makes readable, for a poll to wake on;
// without a token, none (fd() is -1 and the wake is false).
class CancelWake {
 public:
  static Result<CancelWake> open(const CancelToken* cancel) {
    CancelWake wake;
    if (!cancel) return wake;
    wake.fd_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.fd_) return fail(last_os_error());
    wake.registration_ = cancel->on_cancel([fd = wake.fd_.get()] {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    });
    return wake;
  }

  int fd() const { return fd_.get(); }
  explicit operator bool() const { return static_cast<bool>(fd_); }

 private:
  Fd fd_;  // declared before the registration that writes to it, so it goes last
  CancelToken::Registration registration_;
};

// A write to a pipe whose reader has gone must come back as EPIPE instead of
// ending the whole program. Children get the default disposition back.
inline void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

// Limits beyond a century mean "no limit"; this keeps the deadline in range.
inline Clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  constexpr std::chrono::nanoseconds kLongest = std::chrono::hours(24 * 365 * 100);
  return Clock::now() + std::clamp(limit, std::chrono::nanoseconds::zero(), kLongest);
}

// Polls until `deadline`, retrying when interrupted. Returns the poll count,
// 0 when the deadline passed.
inline Result<int> poll_until(std::span<pollfd> fds, Clock::time_point deadline) {
  for (;;) {
    auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec ts{static_cast<time_t>(secs.count()),
                static_cast<long>(std::chrono::nanoseconds(left - secs).count())};
    int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (n >= 0) return n;
    if (errno != EINTR) return fail(last_os_error());
  }
}

}  // namespace tarnix::platform::linux_process
