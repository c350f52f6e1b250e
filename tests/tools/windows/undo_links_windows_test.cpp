// Undo on Windows against reparse points: under Wine, Unix symbolic links to
// folders stand in for junctions.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/windows/unix_links.hpp"
#include "tools/undo.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;

// A recorded path that now runs through a link is refused, whatever the
// file it leads to holds, and that file stays as it is.
TEST(WindowsRestoreChanges, RefusesAPathThatNowLeadsElsewhere) {
  if (!testing::under_wine()) GTEST_SKIP() << "Wine's Unix links exist under Wine only";
  tarnix::testing::TempDir tmp;
  tmp.write("proj/other/a.txt", "new");
  tmp.write("outside/c.txt", "new");
  const fs::path proj = tmp.path() / "proj";
  testing::UnixLinks links;
  ASSERT_TRUE(links.make(proj / "sub", proj / "other"));
  ASSERT_TRUE(links.make(proj / "out", tmp.path() / "outside"));
  auto project = session::open_project_folder(proj.string());
  ASSERT_TRUE(project);

  const auto got =
      restore_changes(*project, {{"sub/a.txt", "old", "new"}, {"out/c.txt", "old", "new"}});
  EXPECT_EQ(got.restored, std::vector<std::string>{});
  EXPECT_EQ(got.skipped, (std::vector<std::string>{
                             "out/c.txt", "sub/a.txt (refused: the path now leads elsewhere)"}));
  EXPECT_EQ(tmp.read("proj/other/a.txt"), "new");
  EXPECT_EQ(tmp.read("outside/c.txt"), "new");
}

}  // namespace
}  // namespace tarnix::tools
