#include "platform/command_line.hpp"

#include <gtest/gtest.h>

using tarnix::platform::build_command_line;
using tarnix::platform::taskkill_tree_arguments;

TEST(TaskkillTreeArguments, TheProcessIdInDecimalThenTreeAndForce) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(taskkill_tree_arguments(4), (Args{"/PID", "4", "/T", "/F"}));
  EXPECT_EQ(taskkill_tree_arguments(4294967295UL), (Args{"/PID", "4294967295", "/T", "/F"}));
  Args line{"taskkill"};
  for (auto& a : taskkill_tree_arguments(1234)) line.push_back(a);
  EXPECT_EQ(build_command_line(line), "taskkill /PID 1234 /T /F");
}
