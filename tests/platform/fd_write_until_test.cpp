/*
 * Checks the three outcomes of a write with a deadline to a child's input: true when all was
 * written, false when time ran out, and an error when the reader is gone.
 */
#include <fcntl.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.hpp"

using namespace std::chrono_literals;
using tarnix::platform::spawn;
using tarnix::platform::SpawnOptions;
using tarnix::platform::Stdio;

namespace {

tarnix::platform::Child start(std::string script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  o.stdin_mode = Stdio::pipe;
  o.stdout_mode = Stdio::pipe;
  auto child = spawn(o);
  EXPECT_TRUE(child.has_value()) << child.error().message;
  return std::move(*child);
}

// Larger than the usual 64 KiB pipe buffer on Linux, so the write cannot finish unless the child
// reads.
const std::string kMegabyte(1 << 20, 'x');

}  // namespace

TEST(FdWriteAllUntil, WritesEverythingToAReaderAndKeepsTheDescriptorBlocking) {
  auto child = start("wc -c");
  auto done = child.stdin_pipe().write_all_until(kMegabyte, std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_TRUE(*done);
  EXPECT_EQ(::fcntl(child.stdin_pipe().get(), F_GETFL) & O_NONBLOCK, 0);
  // wc prints its count at end of input, so the write end must be closed first or the read below
  // would wait forever.
  child.stdin_pipe().reset();
  std::string out;
  char buffer[64];
  while (auto n = child.stdout_pipe().read_some(buffer)) {
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  EXPECT_EQ(out, std::to_string(kMegabyte.size()) + "\n");
}

TEST(FdWriteAllUntil, GivesUpAtTheDeadlineWhenNobodyReads) {
  auto child = start("exec sleep 60");
  auto done =
      child.stdin_pipe().write_all_until(kMegabyte, std::chrono::steady_clock::now() + 200ms);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_FALSE(*done);
}

TEST(FdWriteAllUntil, ReportsTheBrokenPipeOfAReaderThatLeft) {
  auto child = start("exit 0");
  // Waiting first ensures that the read end is closed; otherwise two bytes could still fit into
  // the pipe and the write would succeed.
  ASSERT_TRUE(child.wait().has_value());
  auto done = child.stdin_pipe().write_all_until("x\n", std::chrono::steady_clock::now() + 60s);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message, "Broken pipe (os error 32)");
}
