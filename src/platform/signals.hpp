#pragma once
// Taking the console's interrupt (Ctrl+C, SIGINT) for a while.

#include <functional>
#include <memory>

#include "base/error.hpp"

namespace tarnix::platform {

// While a watch lives, the process's next SIGINT does not end the process:
// it calls `on_interrupt` once, on the watch's own thread, and the signal
// gets its default action back at once, so a second one ends the process.
// One watch at a time. Movable.
class InterruptWatch {
 public:
  // Fails when another watch is running or the signal cannot be caught.
  static Result<InterruptWatch> start(std::function<void()> on_interrupt);

  InterruptWatch(InterruptWatch&&) noexcept;
  InterruptWatch& operator=(InterruptWatch&&) noexcept;
  // stop()
  ~InterruptWatch();

  // Ends the watch: SIGINT gets back the action it had before the watch,
  // then the watch's thread is joined (after `on_interrupt`, when that is
  // running). Idempotent.
  void stop();

  struct State;

 private:
  explicit InterruptWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarnix::platform
