/*
 * Checks that a stack of 2^60 bytes, which no system can provide, gives failure without running
 * the work.
 */
#include "platform/thread_stack.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace tarnix::platform {
namespace {

TEST(ThreadStack, AStackThatCannotBeHadRunsNothing) {
  bool ran = false;
  EXPECT_FALSE(run_with_stack(std::size_t{1} << 60, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarnix::platform
