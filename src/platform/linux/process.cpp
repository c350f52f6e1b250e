/*
 * Starts child programs with posix_spawn, moves bytes through their pipes, and waits for them or
 * kills them. spawn builds a Child that owns the process id, a pidfd and the parent's pipe ends;
 * the pid stays reserved until wait reaps it, so the child is signalled only while reaped_ is
 * false. Timed calls turn a limit into one steady-clock deadline and sleep in poll_until, which a
 * cancel wakes by writing to an event descriptor. run_to_completion joins these steps: start,
 * drain both outputs, wait with the time left, and kill the whole tree on a cancel or timeout.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "base/os_error.hpp"
#include "platform/linux/proc_stat.hpp"
#include "platform/linux/spawn_support.hpp"
#include "platform/program_search.hpp"

namespace tarnix::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A write to a pipe whose reader has gone must come back as EPIPE instead of
// ending the whole program. Children get the default disposition back.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

// Limits beyond a century mean "no limit"; this keeps the deadline in range.
Clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  // A hundred years is about 3.15e18 ns, while 64 signed bits reach about 9.22e18, which leaves
  // room to add the clock's current value. A negative limit becomes zero, so the deadline is now.
  constexpr std::chrono::nanoseconds kLongest = std::chrono::hours(24 * 365 * 100);
  return Clock::now() + std::clamp(limit, std::chrono::nanoseconds::zero(), kLongest);
}

// Polls until `deadline`, retrying when interrupted. Returns the poll count,
// 0 when the deadline passed.
Result<int> poll_until(std::span<pollfd> fds, Clock::time_point deadline) {
  for (;;) {
    // Worked out afresh on each round, so a signal does not restart the full wait. Past the
    // deadline it is zero, and ppoll still checks once without sleeping.
    auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    // ppoll wants whole seconds plus a remainder below one second: 2.5 s left gives 2 and
    // 500000000.
    timespec ts{static_cast<time_t>(secs.count()),
                static_cast<long>(std::chrono::nanoseconds(left - secs).count())};
    int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (n >= 0) return n;
    if (errno != EINTR) return fail(last_os_error());
  }
}

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// A descriptor at 3 or above, so that placing the pipes onto 0..2 in the
// child can never overwrite another of them.
Result<Fd> above_stdio(int fd) {
  Fd owned(fd);
  if (fd > 2) return owned;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(last_os_error());
  return Fd(moved);
}

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error());
  // Both ends have an owner before the moves, so if moving the first one fails, w still closes the
  // second.
  Fd r(fds[0]), w(fds[1]);
  auto rr = above_stdio(r.release());
  if (!rr) return fail(rr.error());
  auto ww = above_stdio(w.release());
  if (!ww) return fail(ww.error());
  return Pipe{std::move(*rr), std::move(*ww)};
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

// ---- Fd ----

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);  // not retried: Linux releases the fd even on EINTR
  // Cleared so that a second reset cannot close a number the kernel has since given to another
  // file.
  fd_ = -1;
}

Result<std::size_t> Fd::read_some(std::span<char> buffer) const {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error());
  }
}

Result<void> Fd::write_all(std::string_view bytes) const {
  ignore_sigpipe();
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
  auto written = write_some_until(bytes, deadline);
  if (!written) return fail(written.error());
  // False means the deadline came first; a front part of the bytes may already have been sent.
  return *written == bytes.size();
}

Result<std::size_t> Fd::write_some_until(std::string_view bytes, Clock::time_point deadline) const {
  ignore_sigpipe();
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return fail(last_os_error());
  // O_NONBLOCK belongs to the open file description, so duplicates of the descriptor see it too
  // while this runs. Restore puts the old flags back on every return below, and only if they were
  // changed here.
  const bool was_blocking = (flags & O_NONBLOCK) == 0;
  if (was_blocking && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return fail(last_os_error());
  struct Restore {
    int fd, flags;
    bool active;
    ~Restore() {
      if (active) ::fcntl(fd, F_SETFL, flags);
    }
  } restore{fd_, flags, was_blocking};

  // The write is tried before the clock is looked at, so even a deadline already past sends what
  // fits at once. With 100000 bytes for an empty pipe of 65536 that nobody reads, the result is
  // 65536.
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
    if (Clock::now() >= deadline) break;
    std::array<pollfd, 1> fds{pollfd{fd_, POLLOUT, 0}};
    auto ready = poll_until(fds, deadline);
    if (!ready) return fail(ready.error());
    if (*ready == 0) break;
    // POLLERR or POLLHUP: the next write reports the broken pipe.
  }
  return written;
}

// ---- Child ----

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
    // dropped takes over the old child, pipes included, and is destroyed at the end of this block,
    // after the new values are in place.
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
  // Only the child itself is killed here, not its descendants; kill_tree is for those. The wait
  // collects it, so that no zombie remains. With kill_on_drop_ false it is left running.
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
  const auto deadline = deadline_after(limit);

  // The token wakes the poll through an event descriptor.
  Fd woken;
  CancelToken::Registration registration;
  if (cancel) {
    woken = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!woken) return fail(last_os_error());
    // woken is declared before registration, so the registration is destroyed first, while the
    // descriptor its callback writes to is still open.
    registration = cancel->on_cancel([fd = woken.get()] {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    });
  }

  // A pidfd becomes readable when its process ends. Without a token the second entry holds -1,
  // which poll skips, leaving its revents at 0.
  std::array<pollfd, 2> fds{pollfd{pidfd_, POLLIN, 0}, pollfd{woken.get(), POLLIN, 0}};
  auto n = poll_until(fds, deadline);
  if (!n) return fail(n.error());
  // The exit is looked at first, so a child that has ended counts as exited even if a cancel came
  // at the same moment.
  if (fds[0].revents != 0) {
    auto status = wait();
    if (!status) return fail(status.error());
    return WaitResult{WaitEnd::exited, *status};
  }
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
  // Walks the tree level by level. If 100 started 101 and 101 started 102, the rounds find 101,
  // then 102, then nothing, which ends the loop; the count of 64 bounds it if new processes keep
  // turning up.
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
  // The group signal misses descendants that left the group, so each collected pid is killed too.
  // SIGKILL also ends stopped processes.
  for (pid_t p : tree) ::kill(p, SIGKILL);
  // Reaping comes last, as it frees the pid; once it has succeeded, reaped_ makes another
  // kill_tree return at once.
  [[maybe_unused]] auto ignored = wait();
}

// ---- spawn ----

// The program to start: a name with '/' as it stands, otherwise found in
// the absolute entries of PATH.
static Result<std::string> program_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  if (auto found = find_program_on_path(program)) return found->string();
  return fail(os_error(ENOENT));
}

Result<Child> spawn(const SpawnOptions& o) {
  ignore_sigpipe();
  if (o.program.empty() || linux_spawn::holds_nul(o.program) ||
      std::any_of(o.args.begin(), o.args.end(), linux_spawn::holds_nul)) {
    return fail("Invalid program name or argument.");
  }
  auto env = linux_spawn::environment_with(o.env_set, o.env_remove);
  if (!env) return fail(env.error());
  auto path = program_path(o.program);
  if (!path) return fail(path.error());

  // argv and envp are bare pointers, so the strings behind them must stay alive and unchanged
  // until posix_spawn returns.
  std::vector<std::string> args = o.args;
  std::vector<char*> argv = linux_spawn::c_array(args, &o.program);
  std::vector<char*> envp = linux_spawn::c_array(*env);

  linux_spawn::SpawnSetup setup;
  if (auto ready = setup.ready(); !ready) return fail(ready.error());
  auto& actions = setup.actions;

  Child child;
  child.kill_on_drop_ = o.kill_on_drop;
  std::array<Fd, 3> child_ends;  // closed in the parent after the start
  const std::array<Stdio, 3> modes{o.stdin_mode, o.stdout_mode, o.stderr_mode};
  std::array<Fd*, 3> parent_ends{&child.stdin_, &child.stdout_, &child.stderr_};
  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i) {
    switch (modes[i]) {
      case Stdio::null:
        rc = posix_spawn_file_actions_addopen(&actions, i, "/dev/null",
                                              i == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::pipe: {
        auto p = make_pipe();
        if (!p) return fail(p.error());
        // The child reads its stdin and writes the other two, so it gets the read end for i = 0
        // and the write end for 1 and 2. The parent must drop its copy of a write end after the
        // start, or its own reads would never see end of file.
        child_ends[i] = std::move(i == 0 ? p->read : p->write);
        *parent_ends[i] = std::move(i == 0 ? p->write : p->read);
        rc = posix_spawn_file_actions_adddup2(&actions, child_ends[i].get(), i);
        break;
      }
      case Stdio::inherit:
        break;
    }
  }
  // Takes effect before the exec, so a relative program path with '/' is looked up from
  // working_dir.
  if (rc == 0 && !o.working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, o.working_dir.c_str());
  }
  // Has to follow the dup2 actions, whose sources it closes; it also keeps the parent's other
  // descriptors out of the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = setup.new_session_with_default_signals();
  if (rc != 0) return fail(os_error(rc));

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, path->c_str(), &actions, &setup.attr, argv.data(), envp.data());
  // posix_spawn returns its error code instead of setting errno. child still has pid_ -1 here, so
  // its destructor signals nothing.
  if (rc != 0) return fail(os_error(rc));
  child.pid_ = pid;
  // Called directly: the library header lacks C linkage for C++.
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (child.pidfd_ < 0) {
    // Saved first, because kill_tree makes system calls that can change errno.
    Error e = last_os_error();
    child.kill_tree();
    return fail(std::move(e));
  }
  return child;
}

// ---- run_to_completion ----

Result<Completed> run_to_completion(SpawnOptions options, std::chrono::nanoseconds limit,
                                    const CancelToken& cancel) {
  // Nothing here would feed a stdin pipe, and a program reading from it would hang until the
  // limit; /dev/null gives it end of file at once.
  if (options.stdin_mode == Stdio::pipe) options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  options.kill_on_drop = true;
  auto child = spawn(options);
  if (!child) return fail(child.error());
  const auto deadline = deadline_after(limit);

  Fd woken(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!woken) {
    Error e = last_os_error();
    child->kill_tree();
    return fail(std::move(e));
  }
  auto registration = cancel.on_cancel([fd = woken.get()] {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  });

  Completed done;
  Fd out = std::move(child->stdout_pipe());
  Fd err = std::move(child->stderr_pipe());
  std::array<char, 65536> buffer;
  while (out || err) {
    // An output that has reached its end is -1, which poll skips, so the loop goes on with the
    // other one.
    std::array<pollfd, 3> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0},
                              pollfd{woken.get(), POLLIN, 0}};
    auto n = poll_until(fds, deadline);
    if (!n) {
      child->kill_tree();
      return fail(n.error());
    }
    if (fds[2].revents != 0) {
      done.cancelled = true;
      break;
    }
    if (*n == 0) {
      done.timed_out = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out : err;
      // One read per ready pipe and round. Both outputs are drained side by side, because a child
      // blocked on a full stderr pipe would never finish its stdout.
      auto got = fd.read_some(buffer);
      if (!got) {
        child->kill_tree();
        return fail(got.error());
      }
      // End of file comes only when every holder of the write end has closed it, descendants of
      // the child included.
      if (*got == 0) {
        fd.reset();
      } else {
        (i == 0 ? done.out : done.err).append(buffer.data(), *got);
      }
    }
  }
  if (!done.cancelled && !done.timed_out) {
    // Closed outputs do not mean that the child has ended, so the time left is spent waiting for
    // it; a negative rest counts as zero in wait_for.
    auto w = child->wait_for(deadline - Clock::now(), &cancel);
    if (!w) return fail(w.error());
    done.status = w->status;
    done.timed_out = w->end == WaitEnd::timed_out;
    done.cancelled = w->end == WaitEnd::cancelled;
  }
  if (done.cancelled || done.timed_out) child->kill_tree();
  return done;
}

}  // namespace tarnix::platform
