#include "platform/console.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(LineReader, ACancelledReadTakesNoLineAndSaysSo) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  tarnix::platform::LineReader reader(fds[0]);
  ASSERT_EQ(::write(fds[1], "half", 4), 4);
  tarnix::CancelToken cancel;
  cancel.cancel();
  auto cancelled = reader.read_line(&cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "cancelled");
  EXPECT_EQ(cancelled.error().message, "The read was cancelled.");

  ASSERT_EQ(::write(fds[1], " a line\n", 8), 8);
  ::close(fds[1]);
  auto line = reader.read_line();
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(*line, "half a line\n");
  auto end = reader.read_line();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, std::nullopt);
  ::close(fds[0]);
}

}  // namespace
