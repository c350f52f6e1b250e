// The stack a thread really got, as Windows reports its limits.
#include <windows.h>

#include <cstddef>

#include <gtest/gtest.h>

#include "platform/thread_stack.hpp"

TEST(WindowsThreadStack, RunsTheWorkOnAStackOfTheSizeAskedAndWaitsForIt) {
  constexpr std::size_t kAsked = 24 * 1024 * 1024;
  std::size_t seen = 0;
  ASSERT_TRUE(tarnix::platform::run_with_stack(kAsked, [&] {
    ULONG_PTR low = 0, high = 0;
    ::GetCurrentThreadStackLimits(&low, &high);
    seen = high - low;
  }));
  EXPECT_GE(seen, kAsked);
}
