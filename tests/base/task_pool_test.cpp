#include "base/task_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <latch>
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

// A task put first runs before those queued; its workers know the pool as
// theirs, other threads do not.
TEST(TaskPool, FirstTasksGoAheadAndWorkersKnowTheirPool) {
  TaskPool pool(1);
  TaskPool other(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto blocker = pool.submit([gate] { gate.wait(); });
  std::vector<int> order;  // written only by the one worker
  auto later = pool.submit([&] { order.push_back(1); });
  auto first = pool.submit_first([&] { order.push_back(2); });
  release.set_value();
  later.get();
  first.get();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_FALSE(pool.runs_here());
  EXPECT_TRUE(pool.submit([&] { return pool.runs_here(); }).get());
  EXPECT_FALSE(other.submit([&] { return pool.runs_here(); }).get());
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

// The threads of this process, as the system counts them; -1 where it is not
// known.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(TaskPool, StartsItsWorkersWithTheFirstTaskAndRunsThemAllAtOnce) {
  constexpr int kWorkers = 4;
  const int before = thread_count();
  TaskPool pool(kWorkers);
  if (before >= 0) {
    EXPECT_EQ(thread_count(), before);  // no task yet, no thread
  }
  // Each task waits until every worker holds one: all of them run at once.
  std::latch all_running(kWorkers);
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < kWorkers; ++i) {
    tasks.push_back(pool.submit([&all_running] { all_running.arrive_and_wait(); }));
  }
  for (auto& t : tasks) ASSERT_EQ(t.wait_for(10s), std::future_status::ready);
  if (before >= 0) {
    EXPECT_EQ(thread_count(), before + kWorkers);
  }
}

}  // namespace
}  // namespace tarnix::base
