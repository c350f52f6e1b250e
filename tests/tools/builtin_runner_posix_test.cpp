// Built-in tools against links, POSIX file modes, hard links, extended
// attributes and another user.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner_fixture.hpp"
#include "support/unprivileged.hpp"
#include "tools/builtin_runner.hpp"
#include "tools/text_files.hpp"
#include "tools/undo.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;

TEST_F(Runner, ListDirSortsFoldersFirstWithoutCase) {
  dir.write("d/b.txt", "");
  dir.write("d/A.md", "");
  fs::create_directory(project / "d/src");
  fs::create_directory(project / "d/Lib");
  fs::create_directory_symlink(project / "d/src", project / "d/link");
  EXPECT_EQ(list("d"), (ToolRunResult{"Lib/\nsrc/\nA.md\nb.txt\nlink", true, {}}));

  fs::create_directory(project / "empty");
  EXPECT_EQ(list("empty"), (ToolRunResult{"(empty folder)", true, {}}));

  auto missing = list("nowhere");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.output.starts_with("Cannot list the folder: ")) << missing.output;
}

TEST_F(Runner, ReadThenWriteAndEditKeepTheFileMode) {
  dir.write("run.sh", "echo one\r\necho two\r\n");
  fs::permissions(project / "run.sh", fs::perms::owner_all);
  EXPECT_FALSE(prepare_tool_call(context, "write_file", {{"path", "run.sh"}, {"content", "x"}}));
  ASSERT_TRUE(read("run.sh").ok);
  auto edited = run(prepare(
      "edit_file", {{"path", "run.sh"}, {"old_string", "echo two\n"}, {"new_string", "echo 2\n"}}));
  EXPECT_EQ(edited, (ToolRunResult{"Updated run.sh.", true,
                                   session::Change{"run.sh", "echo one\r\necho two\r\n",
                                                   "echo one\r\necho 2\r\n"}}));
  EXPECT_EQ(dir.read("run.sh"), "echo one\r\necho 2\r\n");
  EXPECT_EQ(testing::file_mode(project / "run.sh"), 0700u);
}

TEST_F(Runner, WriteThroughALinkChangedSincePreparation) {
  dir.write("d1/f.txt", "one");
  fs::create_directory(project / "d2");
  remember_read_file(context, project / "d1/f.txt");
  auto call = prepare("write_file", {{"path", "d1/f.txt"}, {"content", "two"}});
  fs::rename(project / "d1", project / "d3");
  fs::create_directory_symlink(project / "d2", project / "d1");
  EXPECT_EQ(run(call), (ToolRunResult{"d1/f.txt changed on disk. Try again.", false, {}}));

  fs::remove(project / "d1");
  fs::create_directory_symlink(outside.path(), project / "d1");
  EXPECT_EQ(run(call), (ToolRunResult{"d1/f.txt changed on disk. Try again.", false, {}}));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(dir.read("d3/f.txt"), "one");
}

// A hostile turn writes a file, then gives it the git configuration's own
// text, and swaps its folder for a link to .git: the undo must not write the
// first text into the git configuration.
TEST_F(Runner, UndoNeverWritesThroughAFolderSwappedForALink) {
  const std::string config = "[core]\n\tbare = false\n";
  dir.write(".git/config", config);
  auto planted = run(
      prepare("write_file", {{"path", "sub/config"}, {"content", "[core]\n\tfsmonitor = x\n"}}));
  ASSERT_TRUE(planted.ok) << planted.output;
  auto copied = run(prepare("write_file", {{"path", "sub/config"}, {"content", config}}));
  ASSERT_TRUE(copied.ok) << copied.output;
  fs::rename(project / "sub", project / "old");
  fs::create_directory_symlink(project / ".git", project / "sub");

  const RestoreResult undone = restore_changes(project, {*planted.change, *copied.change});
  EXPECT_EQ(undone.restored, std::vector<std::string>{});
  EXPECT_EQ(undone.skipped, std::vector<std::string>{
                                "sub/config (refused: the path now leads to a protected file)"});
  EXPECT_EQ(dir.read(".git/config"), config);
  EXPECT_EQ(dir.read("old/config"), config);
}

// An existing file is emptied and rewritten, never replaced: a hard link
// sees the new text, and the owner, the mode and the extended attributes
// stay. The undo restore writes it the same way.
TEST_F(Runner, WriteAndUndoRewriteTheFileInPlace) {
  dir.write("a.txt", "old\n");
  fs::create_hard_link(project / "a.txt", project / "hard.txt");
  ::chmod((project / "a.txt").c_str(), 0640);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((project / "a.txt").c_str(), 65534, 65534), 0);
  }
  const bool xattrs = ::setxattr((project / "a.txt").c_str(), "user.tag", "v", 1, 0) == 0;
  struct stat before;
  ::stat((project / "a.txt").c_str(), &before);

  remember_read_file(context, project / "a.txt");
  auto written = run(prepare("write_file", {{"path", "a.txt"}, {"content", "new\n"}}));
  ASSERT_TRUE(written.ok) << written.output;
  auto check = [&](const std::string& text) {
    struct stat now;
    ::stat((project / "a.txt").c_str(), &now);
    EXPECT_EQ(now.st_ino, before.st_ino);
    EXPECT_EQ(now.st_nlink, 2u);
    EXPECT_EQ(now.st_uid, before.st_uid);
    EXPECT_EQ(now.st_mode, before.st_mode);
    EXPECT_EQ(dir.read("hard.txt"), text);
    char value[4] = {};
    if (xattrs) {
      EXPECT_EQ(::getxattr((project / "a.txt").c_str(), "user.tag", value, 4), 1);
    }
  };
  check("new\n");
  EXPECT_EQ(restore_changes(project, {*written.change}).restored,
            std::vector<std::string>{"a.txt"});
  check("old\n");
}

// A file its owner may not write stays as it is, with the system's reason.
// As root every file is writable, so the call runs as an unused user.
TEST_F(Runner, ReadOnlyFileIsNotUpdated) {
  dir.write("ro.txt", "keep\n");
  ::chmod((project / "ro.txt").c_str(), 0444);
  ::chmod(project.c_str(), 0777);
  remember_read_file(context, project / "ro.txt");
  auto call = prepare("write_file", {{"path", "ro.txt"}, {"content", "changed\n"}});
  EXPECT_TRUE(tarnix::testing::as_unprivileged([&] {
    const ToolRunResult r = run(call);
    return !r.ok && r.output == "Cannot write ro.txt: Permission denied (os error 13)";
  }));
  EXPECT_EQ(dir.read("ro.txt"), "keep\n");
}

}  // namespace
}  // namespace tarnix::tools
