#include "base/task_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnix::base {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, ResultsAndExceptionsReachTheCaller) {
  TaskPool pool(1);
  auto failing = pool.submit([]() -> int { throw std::runtime_error("task failed"); });
  auto after = pool.submit([] { return std::string("still working"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(after.get(), "still working");  // the one worker survived the throw
}

TEST(TaskPool, ShutdownRunsQueuedTasksThenRefusesNewOnes) {
  TaskPool pool(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto blocker = pool.submit([gate] { gate.wait(); });
  std::vector<std::future<int>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(pool.submit([i] { return i * i; }));
  release.set_value();
  pool.shutdown();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(queued[i].wait_for(0s), std::future_status::ready);
    EXPECT_EQ(queued[i].get(), i * i);
  }
  auto late = pool.submit([] { return 1; });
  EXPECT_THROW(late.get(), std::future_error);
}

}  // namespace
}  // namespace tarnix::base
