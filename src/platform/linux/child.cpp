#include "platform/process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/linux/proc_stat.hpp"
#include "platform/linux/process_support.hpp"
#include "platform/os_error.hpp"

namespace tarnix::platform {
namespace {

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// Process ids whose parent is in `parents`, read from /proc.
std::vector<pid_t> children_of(const std::set<pid_t>& parents) {
  std::vector<pid_t> found;
  for (pid_t pid : linux_proc::all_pids()) {
    auto stat = linux_proc::read_proc_stat(pid);
    if (stat && parents.contains(stat->ppid)) found.push_back(pid);
  }
  return found;
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      kill_on_drop_(other.kill_on_drop_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));  // ends and collects what this held
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    kill_on_drop_ = other.kill_on_drop_;
    status_ = other.status_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_ && kill_on_drop_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  close_pidfd();
}

void Child::close_pidfd() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

Result<ExitStatus> Child::wait() {
  if (reaped_) return status_;
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  reaped_ = true;
  status_ = decode_status(st);
  close_pidfd();
  return status_;
}

Result<WaitResult> Child::wait_for(std::chrono::nanoseconds limit, const CancelToken* cancel) {
  if (reaped_) return WaitResult{WaitEnd::exited, status_};
  const auto deadline = linux_process::deadline_after(limit);

  const auto woken = TRY(linux_process::CancelWake::open(cancel));

  std::array<pollfd, 2> fds{pollfd{pidfd_, POLLIN, 0}, pollfd{woken.fd(), POLLIN, 0}};
  // The revents say which one woke the poll.
  [[maybe_unused]] const int ready = TRY(linux_process::poll_until(fds, deadline));
  if (fds[0].revents != 0) return WaitResult{WaitEnd::exited, TRY(wait())};
  if (fds[1].revents != 0) return WaitResult{WaitEnd::cancelled, {}};
  return WaitResult{WaitEnd::timed_out, {}};
}

void Child::kill_tree() {
  if (pid_ <= 0 || reaped_) return;
  // Freeze the group, then every descendant found along the parent links
  // (also those that moved to another group or session), so that nothing can
  // start new processes while the tree is collected. The child is not yet
  // reaped, so its pid (and with it the group id) cannot be reused meanwhile.
  ::kill(-pid_, SIGSTOP);
  std::set<pid_t> tree{pid_};
  std::set<pid_t> frontier{pid_};
  for (int round = 0; round < 64 && !frontier.empty(); ++round) {
    std::set<pid_t> next;
    for (pid_t p : children_of(frontier)) {
      if (tree.insert(p).second) {
        ::kill(p, SIGSTOP);
        next.insert(p);
      }
    }
    frontier = std::move(next);
  }
  ::kill(-pid_, SIGKILL);
  for (pid_t p : tree) ::kill(p, SIGKILL);
  [[maybe_unused]] auto ignored = wait();
}

}  // namespace tarnix::platform
