/*
 * Checks, as plain text and without starting a process, the arguments that end a Windows process
 * tree and the command line that runs a batch file.
 */
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

namespace tarnix::platform {
namespace {

TEST(TaskkillArguments, TheWholeTreeForcibly) {
  EXPECT_EQ(taskkill_arguments(4242), (std::vector<std::string>{"/PID", "4242", "/T", "/F"}));
}

TEST(BatchCommandLine, EveryPartQuotedInsideOnePairOrRefused) {
  // The ending of the last path part decides, in either case.
  EXPECT_TRUE(is_batch_file("C:\\tools\\serve.CMD"));
  EXPECT_TRUE(is_batch_file("run.bat"));
  EXPECT_FALSE(is_batch_file("C:\\my.cmd\\serve.exe"));
  EXPECT_FALSE(is_batch_file("serve"));

  EXPECT_EQ(batch_command_line("C:\\a b\\s.cmd", {"x", "two words", "&|<>^"}),
            "\"\"C:\\a b\\s.cmd\" \"x\" \"two words\" \"&|<>^\"\"");
  EXPECT_EQ(batch_command_line("s.bat", {}), "\"\"s.bat\"\"");
  // What the interpreter would expand, end at or split on.
  const std::vector<std::string> bad{"%PATH%", "say \"hi\"", "a\nb", "a\rb",
                                     std::string("a\0b", 3)};
  // One bad part refuses the whole line, even beside a good one. The explicit length of 3 above
  // keeps the zero byte in the string.
  for (const auto& arg : bad) EXPECT_EQ(batch_command_line("s.cmd", {"ok", arg}), std::nullopt);
  EXPECT_EQ(batch_command_line("100%.cmd", {}), std::nullopt);
}

}  // namespace
}  // namespace tarnix::platform
