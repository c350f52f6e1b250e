/*
 * Reads the system clock as whole milliseconds.
 */
#include "base/clock.hpp"

#include <chrono>

namespace tarnix::base {

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Cast to unsigned, a negative count would wrap to a huge value.
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

}  // namespace tarnix::base
