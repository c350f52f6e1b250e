// Undo against links and POSIX file modes.
#include "tools/undo.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::testing::TempDir;
namespace tools = tarnix::tools;

namespace {

// A recorded path that now runs through a link is refused, whatever the
// file it leads to holds, and that file stays as it is.
TEST(RestoreChanges, RefusesAPathThatNowLeadsElsewhere) {
  TempDir tmp;
  tmp.write("proj/other/a.txt", "new");
  tmp.write("proj/b.txt", "new");
  tmp.write("outside/c.txt", "new");
  const fs::path proj = tmp.path() / "proj";
  // Two links that stay inside the project, to a folder and to a file, and one that leaves it.
  // Each target holds "new", the recorded text, so only the path can be the reason to refuse.
  fs::create_directory_symlink(proj / "other", proj / "sub");
  fs::create_symlink(proj / "b.txt", proj / "link.txt");
  fs::create_directory_symlink(tmp.path() / "outside", proj / "out");
  auto project = tarnix::session::open_project_folder(proj.string());
  ASSERT_TRUE(project);

  // Each entry gives the path, the text before the change and the text after it. The nullopt
  // stands for a file that did not exist before, which undo would otherwise remove.
  const auto got = tools::restore_changes(*project, {{"sub/a.txt", "old", "new"},
                                                     {"link.txt", std::nullopt, "new"},
                                                     {"out/c.txt", "old", "new"}});
  EXPECT_EQ(got.restored, std::vector<std::string>{});
  // Changes are undone from last to first, so the list comes out in reverse. The path that leaves
  // the project is listed without a reason.
  EXPECT_EQ(got.skipped, (std::vector<std::string>{
                             "out/c.txt", "link.txt (refused: the path now leads elsewhere)",
                             "sub/a.txt (refused: the path now leads elsewhere)"}));
  EXPECT_EQ(tmp.read("proj/other/a.txt"), "new");
  EXPECT_EQ(tmp.read("proj/b.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(proj / "link.txt"));
  EXPECT_EQ(tmp.read("outside/c.txt"), "new");
}

TEST(RestoreChanges, KeepsTheMode) {
  TempDir tmp;
  const fs::path file = tmp.write("proj/run.sh", "echo new\n");
  // A mode that a newly created file would not get by default, so a restore that lost it would
  // show.
  ASSERT_EQ(chmod(file.c_str(), 0754), 0);
  auto project = tarnix::session::open_project_folder((tmp.path() / "proj").string());
  ASSERT_TRUE(project);

  tools::restore_changes(*project, {{"run.sh", "echo old\n", "echo new\n"}});
  EXPECT_EQ(tarnix::testing::file_mode(file), 0754u);
}

}  // namespace
