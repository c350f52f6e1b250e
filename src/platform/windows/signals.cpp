#include "platform/signals.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/windows/win_support.hpp"

namespace tarnix::platform {
namespace {

// The console calls its control handlers on a thread of its own. The
// handler stays registered for the life of the process; while no watch is
// armed it declines, and the console's default handling ends the process.
// The event it sets lives as long as the process too, so a handler still
// running while a watch ends never touches a closed handle; a stale signal
// is cleared when a watch starts.
std::atomic<bool> g_armed{false};
HANDLE g_interrupt = nullptr;
std::mutex g_watch_mutex;  // guards g_interrupt, g_registered and g_watching
bool g_registered = false;
bool g_watching = false;

BOOL WINAPI on_control(DWORD type) {
  if (type != CTRL_C_EVENT) return FALSE;
  // Taken once: the next Ctrl+C gets the default handling again.
  if (!g_armed.exchange(false)) return FALSE;
  ::SetEvent(g_interrupt);
  return TRUE;
}

// With g_watch_mutex held.
Result<void> register_handler() {
  if (g_interrupt == nullptr) {
    g_interrupt = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (g_interrupt == nullptr) return fail(win::last_error());
  }
  if (!g_registered) {
    if (!::SetConsoleCtrlHandler(on_control, TRUE)) return fail(win::last_error());
    g_registered = true;
  }
  return {};
}

}  // namespace

struct InterruptWatch::State {
  std::function<void()> on_interrupt;
  win::Handle stop;  // set by stop()
  std::thread thread;
  bool stopped = false;
};

Result<InterruptWatch> InterruptWatch::start(std::function<void()> on_interrupt) {
  std::lock_guard<std::mutex> held(g_watch_mutex);
  if (g_watching) return fail("Ctrl+C is already being watched.");
  TRY(register_handler());
  ::ResetEvent(g_interrupt);

  auto state = std::make_unique<State>();
  state->on_interrupt = std::move(on_interrupt);
  state->stop = win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state->stop) return fail(win::last_error());

  try {
    state->thread = std::thread([s = state.get()] {
      std::array<HANDLE, 2> handles{s->stop.get(), g_interrupt};
      const DWORD rc = ::WaitForMultipleObjects(2, handles.data(), FALSE, INFINITE);
      if (rc == WAIT_OBJECT_0 + 1) s->on_interrupt();
    });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  g_armed = true;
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
  // From here on a Ctrl+C gets the default handling.
  g_armed = false;
  ::SetEvent(state_->stop.get());
  if (state_->thread.joinable()) state_->thread.join();
  std::lock_guard<std::mutex> held(g_watch_mutex);
  g_watching = false;
}

}  // namespace tarnix::platform
