// Project paths and the program search with the Windows rules.
#include <gtest/gtest.h>

#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::session {
namespace {

namespace fs = std::filesystem;

TEST(WindowsProjectPaths, DriveRootsAreRefusedAndSpellingsCompareWithoutCase) {
  auto root = open_project_folder("C:\\");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message,
            "A whole drive cannot be used as a project. Choose a folder inside it.");

  testing::TempDir tmp;
  tmp.write("Proj/Sub/File.txt", "x");
  // The folder on disk is "Proj"; opening it as "proj" or "PROJ" must give one and the same path,
  // or a project would count as two.
  const fs::path project = open_project_folder((tmp.path() / "proj").string()).value();
  EXPECT_EQ(open_project_folder((tmp.path() / "PROJ").string()).value(), project);
  const fs::path inside = project / "Sub" / "File.txt";
  for (const char* text : {"Sub\\File.txt", "sub/file.txt", ".\\SUB\\.\\File.txt"}) {
    SCOPED_TRACE(text);
    auto resolved = resolve_project_path(project, text);
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_TRUE(path_is_inside(project, *resolved));
    // The result takes its case from the disk and its separators from "/", so "sub/file.txt" comes
    // back as "Sub/File.txt".
    EXPECT_EQ(project_relative_path(project, *resolved), "Sub/File.txt");
  }
  for (const char* text : {"..\\outside.txt", "C:\\Windows\\win.ini", "\\\\server\\share\\x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(resolve_project_path(project, text));
  }
  // NEW.txt does not exist, so the check has to work for files yet to be created.
  EXPECT_TRUE(path_is_inside(project, platform::text_path(project.string() + "\\NEW.txt")));
  // "Proj2" begins with the same characters as "Proj", so a bare string prefix test would wrongly
  // accept it.
  EXPECT_FALSE(path_is_inside(project, platform::text_path(project.string() + "2\\a.txt")));
  EXPECT_TRUE(fs::exists(inside));
}

TEST(WindowsProgramSearch, ExeThenCmdThenBatOverTheFoldersOfPath) {
  testing::TempDir tmp;
  tmp.write("a/tool.cmd", "x");
  tmp.write("b/tool.exe", "x");
  tmp.write("b/other.bat", "x");
  // The second folder is quoted, and the quotes must not become part of its path.
  const std::string path = (tmp.path() / "a").string() + ";\"" + (tmp.path() / "b").string() + "\"";
  testing::ScopedEnv env("PATH", path.c_str());
  // Folder order outranks extension order: tool.cmd in "a" beats tool.exe in "b".
  EXPECT_EQ(find_on_path("tool"), tmp.path() / "a" / "tool.cmd");
  EXPECT_EQ(find_on_path("other"), tmp.path() / "b" / "other.bat");
  // A name that already has an extension is returned unchanged, although "b" holds a tool.exe.
  EXPECT_EQ(find_on_path("tool.exe"), fs::path("tool.exe"));
  EXPECT_EQ(find_on_path("missing"), fs::path("missing"));
}

}  // namespace
}  // namespace tarnix::session
