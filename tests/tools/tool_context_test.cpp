/*
 * Checks the state that tool calls share through a ToolContext: what a new one holds, and the set
 * of files read, which compares exact paths, belongs to one context and can be filled from several
 * threads.
 */
#include "tools/tool_context.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarnix::tools {
namespace {

TEST(ToolContext, StartsEmpty) {
  ToolContext context = new_tool_context("/work/p", UseSandbox::Yes);
  EXPECT_EQ(context.project, "/work/p");
  EXPECT_TRUE(context.sandbox_setting);
  EXPECT_TRUE(context.skills.empty());
  EXPECT_FALSE(context.sandbox.has_value());
  ASSERT_NE(context.background, nullptr);
  EXPECT_TRUE(context.background->table.lock().value()->entries.empty());
  EXPECT_FALSE(was_file_read(context, "/work/p/a.txt"));
  // Taking the lock shows that a new context does not start with it held; it is released again at
  // once.
  EXPECT_TRUE(context.write_lock.try_lock());
  context.write_lock.unlock();
}

TEST(ToolContext, RemembersExactPathsForOneContext) {
  {
    ToolContext turn = new_tool_context("/p", UseSandbox::No);
    remember_read_file(turn, "/p/src/a.txt");
    EXPECT_TRUE(was_file_read(turn, "/p/src/a.txt"));
    // Paths are compared as written, not cleaned up, so callers must pass the same resolved form
    // to both functions.
    EXPECT_FALSE(was_file_read(turn, "/p/src/./a.txt"));
    EXPECT_FALSE(was_file_read(turn, "/p/src/b.txt"));
  }
  ToolContext next_turn = new_tool_context("/p", UseSandbox::No);
  EXPECT_FALSE(was_file_read(next_turn, "/p/src/a.txt"));
}

TEST(ToolContext, ConcurrentRemembersAllCount) {
  ToolContext context = new_tool_context("/p", UseSandbox::No);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&context, t] {
      for (int i = 0; i < 100; ++i)
        remember_read_file(context, "/p/" + std::to_string(t * 100 + i));
    });
  }
  // Destroying a jthread joins it, so all 400 paths are in before the check starts.
  threads.clear();
  for (int i = 0; i < 400; ++i) EXPECT_TRUE(was_file_read(context, "/p/" + std::to_string(i)));
}

TEST(ToolContext, PoisonedSetAddsNothingAndAnswersFalse) {
  ToolContext context = new_tool_context("/p", UseSandbox::No);
  remember_read_file(context, "/p/a");
  try {
    // The exception leaves while the lock is held, which poisons the set. From then on additions
    // are dropped and even "/p/a", stored before, counts as unread, so a file has to be read again
    // in a new context.
    auto files = context.files_read.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  remember_read_file(context, "/p/b");
  EXPECT_FALSE(was_file_read(context, "/p/a"));
  EXPECT_FALSE(was_file_read(context, "/p/b"));
}

}  // namespace
}  // namespace tarnix::tools
