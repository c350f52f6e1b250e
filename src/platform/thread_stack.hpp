#pragma once
// Running work on a thread whose stack size the caller chooses, for work
// that needs more stack than a default thread is sure to have.

#include <cstddef>
#include <functional>

namespace tarnix::platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for
// it. False, with `work` not run, when such a thread cannot be made.
bool run_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace tarnix::platform
