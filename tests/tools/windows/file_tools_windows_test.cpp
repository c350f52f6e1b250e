// Windows' own forms of file reads, writes and listings: the system's text
// for a missing file, the read-only attribute, which refuses an update the
// way a file mode does on Linux, listings without links, and in-place
// writes seen through a hard link.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tools/runner_fixture.hpp"
#include "tools/text_files.hpp"
#include "tools/undo.hpp"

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

// Folders first, each group without regard to case (with a link:
// builtin_runner_posix_test.cpp).
TEST_F(Runner, WindowsListDirSortsFoldersFirstWithoutCase) {
  dir.write("d/b.txt", "");
  dir.write("d/A.md", "");
  std::filesystem::create_directory(project / "d" / "src");
  std::filesystem::create_directory(project / "d" / "Lib");
  EXPECT_EQ(list("d"), (ToolRunResult{"Lib/\nsrc/\nA.md\nb.txt", true, {}}));
}

// An existing file is emptied and rewritten, never replaced: a hard link
// sees the new text, after the write and after its undo.
TEST_F(Runner, WindowsWriteAndUndoRewriteTheFileInPlace) {
  dir.write("a.txt", "old\n");
  std::filesystem::create_hard_link(project / "a.txt", project / "hard.txt");
  remember_read_file(context, project / "a.txt");
  auto written = run(prepare("write_file", {{"path", "a.txt"}, {"content", "new\n"}}));
  ASSERT_TRUE(written.ok) << written.output;
  EXPECT_EQ(dir.read("hard.txt"), "new\n");
  EXPECT_EQ(restore_changes(project, {*written.change}).restored,
            std::vector<std::string>{"a.txt"});
  EXPECT_EQ(dir.read("hard.txt"), "old\n");
}

}  // namespace
}  // namespace tarnix::tools
