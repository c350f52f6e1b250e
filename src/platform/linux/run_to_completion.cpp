/*
 * Runs a program to its end while gathering stdout and stderr, within a time limit and under a
 * cancel token. One poll loop watches both pipes and the cancel descriptor, then finish_run gets
 * the child, the output and the same deadline.
 */
#include "platform/process.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "platform/linux/process_support.hpp"
#include "platform/os_error.hpp"

namespace tarnix::platform {

using linux_process::Clock;

Result<Completed> run_to_completion(SpawnOptions options, std::chrono::nanoseconds limit,
                                    const CancelToken& cancel) {
  // Nothing here writes to the child's stdin, so a pipe would leave a reading program waiting.
  if (options.stdin_mode == Stdio::pipe) options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  options.kill_on_drop = true;
  Child child = TRY(spawn(options));
  const auto deadline = linux_process::deadline_after(limit);

  auto woken = linux_process::CancelWake::open(&cancel);
  if (!woken) {
    child.kill_tree();
    return fail(std::move(woken.error()));
  }

  Completed done;
  Fd out = std::move(child.stdout_pipe());
  Fd err = std::move(child.stderr_pipe());
  std::array<char, 65536> buffer;
  // Goes on until both pipes reach end of file; a finished one is -1, which poll skips.
  while (out || err) {
    std::array<pollfd, 3> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0},
                              pollfd{woken->fd(), POLLIN, 0}};
    auto n = linux_process::poll_until(fds, deadline);
    if (!n) {
      child.kill_tree();
      return fail(n.error());
    }
    // Checked before the output, so a child that never stops writing can still be cancelled.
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
      auto got = fd.read_some(buffer);
      if (!got) {
        child.kill_tree();
        return fail(got.error());
      }
      if (*got == 0) {
        fd.reset();
      } else {
        (i == 0 ? done.out : done.err).append(buffer.data(), *got);
      }
    }
  }
  // Reached after a cancel or timeout too, with the flag set in done and the child not yet
  // collected.
  return finish_run(child, std::move(done), deadline, cancel);
}

}  // namespace tarnix::platform
