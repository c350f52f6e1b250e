#include "base/one_shot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace tarnix::base {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, DeliversTheAnswerAcrossThreads) {
  auto [tx, rx] = one_shot<std::string>();
  std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("yes")); });
  auto got = rx.wait();
  sender.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "yes");
}

TEST(OneShot, ReceiverLearnsTheSenderWasDroppedUnanswered) {
  auto [tx, rx] = one_shot<int>();
  auto waiter = std::async(std::launch::async, [&rx] { return rx.wait(); });
  { auto gone = std::move(tx); }
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  auto got = waiter.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), OneShotError::dropped);
}

TEST(OneShot, SenderLearnsTheReceiverIsGone) {
  auto [tx, rx] = one_shot<int>();
  EXPECT_FALSE(tx.receiver_gone());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_FALSE(tx.send(1));
}

TEST(OneShot, TimeoutIsNotDropAndTheAnswerMayStillCome) {
  auto [tx, rx] = one_shot<int>();
  auto first = rx.wait_for(20ms);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), OneShotError::timeout);
  EXPECT_TRUE(tx.send(7));
  EXPECT_FALSE(tx.send(8));  // one answer only
  EXPECT_EQ(rx.wait_for(0ms).value(), 7);
}

TEST(OneShot, LimitBeyondTheClockRangeStillWaitsForTheAnswer) {
  auto [tx, rx] = one_shot<int>();
  auto waiter = std::async(std::launch::async,
                           [&rx] { return rx.wait_for(std::chrono::milliseconds::max()); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(tx.send(5));
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get().value(), 5);
}

TEST(OneShot, WaitEndsWhenTheTokenIsCancelled) {
  auto [tx, rx] = one_shot<int>();
  CancelToken cancel;
  auto waiter = std::async(std::launch::async, [&] { return rx.wait_until_or_cancel(cancel); });
  cancel.cancel();
  ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
  auto got = waiter.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), OneShotError::cancelled);
  EXPECT_FALSE(tx.receiver_gone());

  EXPECT_TRUE(tx.send(3));  // an answer already there wins over the cancel
  EXPECT_EQ(rx.wait_until_or_cancel(cancel).value(), 3);
}

}  // namespace
}  // namespace tarnix::base
