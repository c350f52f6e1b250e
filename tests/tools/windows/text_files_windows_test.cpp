// Windows' own forms of file reads and writes: the system's text for a
// missing file, and the read-only attribute, which refuses an update the
// way a file mode does on Linux.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tools/runner_fixture.hpp"
#include "tools/text_files.hpp"

namespace tarnix::tools {
namespace {

// The system's own words (Wine's differ from Windows'), then its code.
TEST(WindowsReadTextFile, AMissingFileGivesTheSystemsText) {
  tarnix::testing::TempDir tmp;
  auto got = read_text_file(tmp.path() / "missing", "missing");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("Cannot read missing: ")) << got.error().message;
  EXPECT_TRUE(got.error().message.ends_with(" (os error 2)")) << got.error().message;
  EXPECT_EQ(got.error().message.find("No such file or directory"), std::string::npos);
}

// Wine, run as root here, opens a read-only file for writing.
TEST_F(Runner, RealWindowsOnly_AReadOnlyFileIsNotUpdated) {
  dir.write("ro.txt", "keep\n");
  ASSERT_TRUE(::SetFileAttributesW((project / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  remember_read_file(context, project / "ro.txt");
  auto call = prepare("write_file", {{"path", "ro.txt"}, {"content", "changed\n"}});
  const ToolRunResult r = run(call);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output, "Cannot write ro.txt: Access is denied. (os error 5)");
  EXPECT_EQ(dir.read("ro.txt"), "keep\n");
  ::SetFileAttributesW((project / "ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace tarnix::tools
