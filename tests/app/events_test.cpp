/*
 * Checks the queue that carries events from the threads that emit them to the one that delivers
 * them. Emitters append, and the consumer takes everything queued as one batch, with or without
 * waiting. The wake callback marks the step from empty to not empty, so a consumer has to take the
 * whole batch when woken.
 */
#include "app/events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace tarnix::app {
namespace {

using namespace std::chrono_literals;

TEST(EventQueue, EventsFromSeveralThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  // Atomic because the callback runs on whichever thread emits.
  std::atomic<int> wakes{0};
  EventQueue queue([&] { ++wakes; });

  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) {
        queue.emit("e" + std::to_string(t), JsonText::value(i));
      }
    });
  }
  // Delivered as they come, batch by batch, as the shell's thread does.
  std::vector<Event> delivered;
  while (delivered.size() < std::size_t{kThreads * kEach}) {
    auto batch = queue.wait_and_take(30s);
    ASSERT_FALSE(batch.empty()) << "no events within the limit";
    delivered.insert(delivered.end(), batch.begin(), batch.end());
  }
  for (auto& e : emitters) e.join();

  std::map<std::string, int> next;
  for (const Event& e : delivered) {
    // The counter for a name starts at 0, so the payloads of "e0" must read 0, 1, 2 and so on.
    // Order between different threads is not checked.
    EXPECT_EQ(e.payload.text, std::to_string(next[e.name]++)) << e.name;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next["e" + std::to_string(t)], kEach);
  // The exact number depends on how often the consumer empties the queue between two events.
  EXPECT_GE(wakes, 1);
  EXPECT_TRUE(queue.take().empty());
}

TEST(EventQueue, WakesOnlyWhenTheQueueWasEmpty) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  queue.emit("a", JsonText::null());
  queue.emit("b", JsonText::null());
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.take().size(), 2u);
  queue.emit("c", JsonText::string("x"));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.take(), (std::vector<Event>{{"c", JsonText::raw(R"("x")")}}));
}

TEST(EventQueue, AfterCloseEventsAreDropped) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  queue.emit("a", JsonText::null());
  queue.close();
  queue.emit("b", JsonText::null());
  // The event queued before closing is gone too, not just the one emitted after it.
  EXPECT_TRUE(queue.take().empty());
  EXPECT_TRUE(queue.wait_and_take(30s).empty());  // returns at once once closed
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace tarnix::app
