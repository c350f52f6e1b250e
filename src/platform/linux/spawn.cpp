/*
 * Starts a program with posix_spawn and returns a Child carrying its pid, a pidfd and the parent's
 * pipe ends. The argument checks, the environment and the program lookup come first, so a bad
 * request fails before any pipe is made. Each stream that is not inherited then becomes a file
 * action in the setup object, carried out in the child at the start. A failure before that start
 * leaves no process behind.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/process_support.hpp"
#include "platform/linux/spawn_support.hpp"
#include "platform/os_error.hpp"
#include "platform/program_search.hpp"

namespace tarnix::platform {
namespace {

// A descriptor at 3 or above, so that placing the pipes onto 0..2 in the
// child can never overwrite another of them.
Result<Fd> above_stdio(int fd) {
  Fd owned(fd);
  if (fd > 2) return owned;
  // Descriptor 1, for example, is copied to 3 or higher, and the original closes with `owned`.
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
  // Both ends get an owner first, so the write end still closes when moving the read end fails.
  Fd r(fds[0]), w(fds[1]);
  Fd read = TRY(above_stdio(r.release()));
  Fd write = TRY(above_stdio(w.release()));
  return Pipe{std::move(read), std::move(write)};
}

}  // namespace

// The program to start: a name with '/' as it stands, otherwise found in
// the absolute entries of PATH.
static Result<std::string> program_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  if (auto found = find_program_on_path(program)) return found->string();
  return fail(os_error(ENOENT));
}

Result<Child> spawn(const SpawnOptions& o) {
  linux_process::ignore_sigpipe();
  if (o.program.empty() || linux_spawn::holds_nul(o.program) ||
      std::any_of(o.args.begin(), o.args.end(), linux_spawn::holds_nul)) {
    return fail("Invalid program name or argument.");
  }
  auto env = TRY(linux_spawn::environment_with(o.env_set, o.env_remove));
  // The search uses this process's PATH; a PATH in `env_set` reaches only the child.
  const std::string path = TRY(program_path(o.program));

  linux_spawn::SpawnSetup setup;
  TRY(setup.ready());
  auto& actions = setup.actions;

  Child child;
  child.kill_on_drop_ = o.kill_on_drop;
  // The file actions record bare descriptor numbers, so these must stay open until start() has
  // run.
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
        Pipe p = TRY(make_pipe());
        child_ends[i] = std::move(i == 0 ? p.read : p.write);
        *parent_ends[i] = std::move(i == 0 ? p.write : p.read);
        // For stdout the pipe's write end lands on 1; the copy made by dup2 is not close-on-exec,
        // so it survives the exec.
        rc = posix_spawn_file_actions_adddup2(&actions, child_ends[i].get(), i);
        break;
      }
      case Stdio::inherit:
        break;
    }
  }
  if (rc != 0) return fail(os_error(rc));

  child.pid_ = TRY(setup.start(path.c_str(), o.working_dir, o.program, o.args, std::move(env)));
  child.pidfd_ = linux_spawn::open_pidfd(child.pid_);
  if (child.pidfd_ < 0) {
    // Read before kill_tree, whose own system calls could overwrite errno.
    Error e = last_os_error();
    child.kill_tree();
    return fail(std::move(e));
  }
  return child;
}

}  // namespace tarnix::platform
