/*
 * Checks that input survives a cancelled read but not a discard. A pipe serves for the first; the
 * second needs a pseudo-terminal, whose leader end plays the keyboard.
 */
#include "platform/console.hpp"

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(LineReader, ACancelledReadTakesNoLineAndSaysSo) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  tarnix::platform::LineReader reader(fds[0]);
  ASSERT_EQ(::write(fds[1], "half", 4), 4);
  tarnix::CancelToken cancel;
  cancel.cancel();
  // The token is already cancelled, so the read fails at once instead of waiting for a line end.
  // "half" must then reappear at the start of the next line.
  auto cancelled = reader.read_line(&cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "cancelled");
  EXPECT_EQ(cancelled.error().message, "The read was cancelled.");

  ASSERT_EQ(::write(fds[1], " a line\n", 8), 8);
  ::close(fds[1]);
  auto line = reader.read_line();
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(*line, "half a line\n");
  // End of input is a success without a line, not an error.
  auto end = reader.read_line();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, std::nullopt);
  ::close(fds[0]);
}

// What was typed before the discard is gone; what is typed after it is read.
TEST(LineReader, DiscardDropsWhatATerminalHoldsUnread) {
  int leader = -1, follower = -1;
  ASSERT_EQ(::openpty(&leader, &follower, nullptr, nullptr, nullptr), 0);
  tarnix::platform::LineReader reader(follower);
  ASSERT_EQ(::write(leader, "task\ny\n", 7), 7);
  auto first = reader.read_line();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, "task\n");
  // The typed line is in the terminal's queue once it can be read.
  for (int i = 0; i < 100; ++i) {
    int queued = 0;
    // Polls up to 100 times at 10 ms, about one second in all.
    if (::ioctl(follower, FIONREAD, &queued) == 0 && queued > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  reader.discard_unread();
  // Had "y" survived the discard, the next read would return it in place of this answer.
  ASSERT_EQ(::write(leader, "n\n", 2), 2);
  auto next = reader.read_line();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(*next, "n\n");
  ::close(leader);
  ::close(follower);
}

}  // namespace
