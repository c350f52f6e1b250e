#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tarnix::base {
namespace {

TEST(Clock, UnixMilliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto now = now_ms();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_GT(now, 1'600'000'000'000ull);
  EXPECT_LT(now, 100'000'000'000'000ull);  // milliseconds, not a finer unit
}

}  // namespace
}  // namespace tarnix::base
