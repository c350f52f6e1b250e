#include "base/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tarnix::base {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, SetOnceAndSharedByCopies) {
  CancelToken token;
  CancelToken copy = token;
  EXPECT_FALSE(copy.is_cancelled());
  EXPECT_TRUE(copy.cancel());
  EXPECT_FALSE(token.cancel());
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(token.stop_token().stop_requested());
}

TEST(CancelToken, WaitTimesOutWhenNotCancelled) {
  CancelToken token;
  EXPECT_FALSE(token.wait_for(50ms));
}

TEST(CancelToken, CancelFromAnotherThreadWakesTheWaiterPromptly) {
  CancelToken token;
  std::promise<void> waiting;
  auto waiter = std::async(std::launch::async, [&] {
    waiting.set_value();
    return token.wait_for(std::chrono::minutes(5));
  });
  waiting.get_future().wait();
  token.cancel();
  ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(token.wait_for(0ms));
}

// A limit too long for the clock (or below zero) is still a limit, not an
// overflow that ends the wait at once.
TEST(CancelToken, LimitsBeyondTheClockRange) {
  CancelToken token;
  EXPECT_FALSE(token.wait_for(std::chrono::milliseconds::min()));
  auto waiter = std::async(std::launch::async,
                           [&] { return token.wait_for(std::chrono::milliseconds::max()); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  token.cancel();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

TEST(CancelToken, CallbacksRunOnceAndOnlyWhileRegistered) {
  CancelToken token;
  std::atomic<int> kept{0};
  std::atomic<int> dropped{0};
  auto registration = token.on_cancel([&] { ++kept; });
  {
    auto gone = token.on_cancel([&] { ++dropped; });
  }
  token.cancel();
  token.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  auto after = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);  // already cancelled: runs at once
}

}  // namespace
}  // namespace tarnix::base
