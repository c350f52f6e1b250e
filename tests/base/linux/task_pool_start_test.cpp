// A pool whose workers cannot start, with the thread starts made to fail.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <system_error>

#include "base/task_pool.hpp"
#include "support/thread_starts.hpp"

namespace tarnix::base {
namespace {

using namespace std::chrono_literals;

// A task that no worker can run fails at once with the system's reason, and
// leaves nothing behind that would hold up the tasks that come once threads
// start again.
TEST(TaskPool, ATaskNoWorkerCanRunFailsAtOnceAndLaterOnesRun) {
  TaskPool pool(2);
  bool ran = false;
  std::future<int> refused;
  {
    tarnix::testing::NoThreadStarts no_threads;
    ASSERT_TRUE(no_threads.holds());
    auto first = pool.submit([&ran] { ran = true; });
    ASSERT_EQ(first.wait_for(0s), std::future_status::ready);
    // Still none: the next one is refused too, rather than queued for no one.
    refused = pool.submit([&ran] {
      ran = true;
      return 1;
    });
    ASSERT_EQ(refused.wait_for(0s), std::future_status::ready);
    EXPECT_THROW(first.get(), std::system_error);
  }
  EXPECT_THROW(refused.get(), std::system_error);
  EXPECT_FALSE(ran);
  auto later = pool.submit([] { return 2; });
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(later.get(), 2);
}

}  // namespace
}  // namespace tarnix::base
