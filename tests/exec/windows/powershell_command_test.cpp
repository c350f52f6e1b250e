// Commands on Windows go to PowerShell with the exact command line; a
// stand-in powershell.exe on PATH shows the arguments it received.
#include <gtest/gtest.h>

#include "exec/command_builder.hpp"
#include "exec/command_runner.hpp"
#include "platform/data_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::exec {
namespace {

namespace fs = std::filesystem;

TEST(WindowsCommands, RunThroughPowerShellWithItsArguments) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "bin");
  // own_executable gives the test binary's own path, so echo_args.exe must lie in the same folder;
  // the working directory plays no part.
  const fs::path echo = platform::own_executable().value().parent_path() / "echo_args.exe";
  fs::copy_file(echo, tmp.path() / "bin" / "powershell.exe");
  // PATH is replaced, not extended, so a lookup along it finds only the copied program.
  testing::ScopedEnv path("PATH", tmp.path() / "bin");
  testing::ScopedEnv code("TARNIX_EXIT_CODE", "4");

  const std::string line = "Get-ChildItem -Path \"a b\" | Select-Object -First 1";
  auto out =
      run_command_line(line, tmp.path(), std::chrono::seconds(30), CancelToken(), std::nullopt);
  ASSERT_TRUE(out) << out.error().message;
  std::string expected;
  // Each argument is expected as its byte length, a colon and its text, so an argument a b would
  // read 3:a b. Quoting that split or joined arguments would change the lengths.
  for (const auto& arg : powershell_command(tmp.path(), line).args) {
    expected += std::to_string(arg.size()) + ":" + arg + "\n";
  }
  // Only the start is compared, so output after the expected arguments does not matter.
  EXPECT_EQ(out->output.substr(0, expected.size()), expected);
  EXPECT_EQ(out->exit_code, 4);
  EXPECT_EQ(shell_command(tmp.path(), line), powershell_command(tmp.path(), line));
}

}  // namespace
}  // namespace tarnix::exec
