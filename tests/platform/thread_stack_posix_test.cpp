// The stack size a thread really got, as glibc reports it.
#include <pthread.h>

#include <cstddef>

#include <gtest/gtest.h>

#include "platform/thread_stack.hpp"

namespace tarnix::platform {
namespace {

std::size_t own_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(ThreadStack, RunsTheWorkOnAStackOfTheSizeAskedAndWaitsForIt) {
  constexpr std::size_t kAsked = 24 * 1024 * 1024;
  std::size_t seen = 0;
  ASSERT_TRUE(run_with_stack(kAsked, [&] { seen = own_stack_size(); }));
  EXPECT_GE(seen, kAsked);
}

}  // namespace
}  // namespace tarnix::platform
