#include "platform/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tarnix::platform {
namespace {

// The pipe through which the handler reports a SIGINT. It lives as long as
// the process, so a handler still running while a watch ends never writes
// to a closed descriptor; stale bytes are drained when a watch starts.
std::atomic<int> g_signal_write{-1};
int g_signal_read = -1;
std::mutex g_watch_mutex;  // guards the two lines above and g_watching
bool g_watching = false;

void on_sigint(int) {
  const int saved = errno;
  const int fd = g_signal_write.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 'i';
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// With g_watch_mutex held.
Result<void> make_signal_pipe() {
  if (g_signal_read >= 0) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(last_os_error());
  g_signal_read = fds[0];
  g_signal_write.store(fds[1], std::memory_order_relaxed);
  return {};
}

// Reads whatever the pipe holds; true when it held something.
bool drain_signal_pipe() {
  bool any = false;
  char buffer[64];
  for (;;) {
    ssize_t n = ::read(g_signal_read, buffer, sizeof buffer);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

}  // namespace

struct InterruptWatch::State {
  std::function<void()> on_interrupt;
  struct sigaction previous {};
  Fd stop;  // an eventfd, made readable by stop()
  std::thread thread;
  bool stopped = false;
};

Result<InterruptWatch> InterruptWatch::start(std::function<void()> on_interrupt) {
  std::lock_guard<std::mutex> held(g_watch_mutex);
  if (g_watching) return fail("Ctrl+C is already being watched.");
  TRY(make_signal_pipe());
  drain_signal_pipe();

  auto state = std::make_unique<State>();
  state->on_interrupt = std::move(on_interrupt);
  state->stop = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->stop) return fail(last_os_error());

  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // Reset to the default action when delivered: the second Ctrl+C ends the
  // process without anything having to run in between.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  if (::sigaction(SIGINT, &action, &state->previous) != 0) return fail(last_os_error());

  try {
    state->thread = std::thread([s = state.get()] {
      pollfd fds[2] = {{s->stop.get(), POLLIN, 0}, {g_signal_read, POLLIN, 0}};
      for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[0].revents & POLLIN) != 0) return;
        if ((fds[1].revents & POLLIN) != 0 && drain_signal_pipe()) break;
      }
      s->on_interrupt();
    });
  } catch (const std::system_error& e) {
    ::sigaction(SIGINT, &state->previous, nullptr);
    return fail(e.what());
  }
  g_watching = true;
  return InterruptWatch(std::move(state));
}

InterruptWatch::InterruptWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
InterruptWatch::InterruptWatch(InterruptWatch&&) noexcept = default;

InterruptWatch& InterruptWatch::operator=(InterruptWatch&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

InterruptWatch::~InterruptWatch() {
  stop();
}

void InterruptWatch::stop() {
  if (!state_ || state_->stopped) return;
  state_->stopped = true;
  // From here on a SIGINT has the action it had before the watch.
  ::sigaction(SIGINT, &state_->previous, nullptr);
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(state_->stop.get(), &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  std::lock_guard<std::mutex> held(g_watch_mutex);
  g_watching = false;
}

}  // namespace tarnix::platform
