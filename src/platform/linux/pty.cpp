/*
 * Runs a program on a new pseudo-terminal and reads, resizes, ends and collects it. open_pty
 * returns the master side together with a shared PtyProcess. Its mutex guards reaped_ and status_,
 * so that one thread can sit in wait while another calls kill_session. read_output watches both
 * the master and the pidfd, because the end of the program and the end of its output are separate
 * events.
 */
#include "platform/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>

#include "platform/linux/proc_stat.hpp"
#include "platform/linux/spawn_support.hpp"
#include "platform/os_error.hpp"

namespace tarnix::platform {
namespace {

// Processes of the session led by `leader`, the leader's group included.
std::set<pid_t> session_members(pid_t leader) {
  std::set<pid_t> found;
  for (pid_t pid : linux_proc::all_pids()) {
    // The leader is left to the group signal in kill_session, which is sent only while it is not
    // yet reaped.
    if (pid == leader) continue;
    auto stat = linux_proc::read_proc_stat(pid);
    if (stat && stat->session == leader) found.insert(pid);
  }
  return found;
}

}  // namespace

void PtyProcess::kill_session() {
  std::lock_guard<std::mutex> held(mutex_);
  // While members remain, the session's id is not given to another process.
  if (!reaped_) ::kill(-pid_, SIGKILL);
  // Twice: a member may have started another while the first pass ran.
  for (int pass = 0; pass < 2; ++pass) {
    for (pid_t member : session_members(pid_)) ::kill(member, SIGKILL);
  }
}

ExitStatus PtyProcess::wait() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (reaped_) return status_;
  }
  // Wait without collecting, so the pid stays reserved for kill_session.
  siginfo_t info{};
  // The lock is not held during this long wait, or kill_session could not get in to end the
  // program.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard<std::mutex> held(mutex_);
  // Another thread may have collected the child in the meantime. Otherwise waitpid finds it
  // already ended, so the lock is held only briefly.
  if (!reaped_) {
    int st = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &st, 0);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) {
      if (WIFEXITED(st)) status_.code = WEXITSTATUS(st);
      if (WIFSIGNALED(st)) status_.signal = WTERMSIG(st);
    }
    reaped_ = true;
  }
  return status_;
}

Result<std::size_t> PtyProcess::read_output(const Fd& master, std::span<char> buffer) const {
  bool ended = false;
  for (;;) {
    // While the program runs, poll sleeps until there is output or the pidfd reports the end.
    // After that it looks at the master once more without waiting: pending output is returned
    // first, and 0 follows when nothing is left. Waiting for a hangup instead could last as long
    // as a background process keeps the terminal open.
    pollfd fds[2] = {{master.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
    // After the end, only what is already there is read.
    int n = ::poll(fds, ended ? 1 : 2, ended ? 0 : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (fds[0].revents != 0) return master.read_some(buffer);
    if (ended) return 0;
    if (fds[1].revents != 0) ended = true;
  }
}

Result<void> set_pty_size(const Fd& master, std::uint16_t rows, std::uint16_t cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) return fail(last_os_error());
  return {};
}

Result<Fd> duplicate_fd(const Fd& fd) {
  // The copy gets a number of 3 or above, clear of the standard streams, and is closed
  // independently of the original.
  int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fail(last_os_error());
  return Fd(copy);
}

std::string login_shell() {
  const char* shell = ::getenv("SHELL");
  // An unset, empty or relative SHELL gives the fallback; either way the result starts with '/',
  // as open_pty demands.
  if (shell != nullptr && shell[0] == '/') return shell;
  return "/bin/bash";
}

Result<Pty> open_pty(const PtyOptions& o) {
  if (o.program.empty() || o.program[0] != '/' || linux_spawn::holds_nul(o.program)) {
    return fail("Invalid program name or argument.");
  }
  for (const auto& a : o.args) {
    if (linux_spawn::holds_nul(a)) return fail("Invalid program name or argument.");
  }

  auto env = TRY(linux_spawn::environment_with(o.env_set));

  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return fail(last_os_error());
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    return fail(last_os_error());
  }
  char follower[128];
  // ptsname_r returns its error code, hence rc and not errno.
  if (int rc = ::ptsname_r(master.get(), follower, sizeof follower); rc != 0) {
    return fail(os_error(rc));
  }
  // Set before the start, so the program finds the right size when it first asks.
  TRY(set_pty_size(master, o.rows, o.cols));

  linux_spawn::SpawnSetup setup;
  TRY(setup.ready());
  auto& actions = setup.actions;

  // The child leads a new session first; opening the follower side without
  // O_NOCTTY then makes it the session's controlling terminal.
  int rc = posix_spawn_file_actions_addopen(&actions, 0, follower, O_RDWR, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 0, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 0, 2);
  if (rc != 0) return fail(os_error(rc));

  const pid_t pid =
      TRY(setup.start(o.program.c_str(), o.working_dir, o.program, o.args, std::move(env)));
  Fd pidfd(linux_spawn::open_pidfd(pid));
  if (!pidfd) {
    Error e = last_os_error();
    // A PtyProcess without a pidfd is enough here, as kill_session and wait use only the pid. The
    // error is saved before them because they can change errno.
    PtyProcess started(pid, Fd());
    started.kill_session();
    started.wait();
    return fail(std::move(e));
  }
  return Pty{std::move(master), std::make_shared<PtyProcess>(pid, std::move(pidfd))};
}

}  // namespace tarnix::platform
