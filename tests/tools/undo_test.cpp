/*
 * Runs restore_changes on real files in a temporary project folder and compares the two lists it
 * returns, and the files left on disk, with what is expected. The first test loops over a table,
 * building a fresh folder for each case from the files it names before undoing its recorded
 * changes. The second undoes a single change and then lists the folder, so a leftover file would
 * show.
 */
#include "tools/undo.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::session::Change;
using tarnix::testing::TempDir;
namespace tools = tarnix::tools;

namespace {

using Files = std::map<std::string, std::optional<std::string>>;  // none: absent

// A Change is written as path, text before and text after; no text before means that the change
// created the file. Paths that `expected` leaves out are not compared.
struct UndoCase {
  const char* name;
  Files files;  // before the undo
  std::vector<Change> changes;
  std::vector<std::string> restored, skipped;
  Files expected;  // after the undo
};

TEST(RestoreChanges, Cases) {
  // Changes are listed oldest first and undone from the last. With "3" on disk, 2->3 gives back
  // "2", then 1->2 gives back "1". With "hand" on disk the later change does not match, so the
  // earlier one is left alone too and the path is listed once.
  const UndoCase cases[] = {
      {"edit put back",
       {{"a.txt", "new\n"}},
       {{"a.txt", "old\n", "new\n"}},
       {"a.txt"},
       {},
       {{"a.txt", "old\n"}}},
      {"edited by hand since",
       {{"a.txt", "new\nby hand\n"}},
       {{"a.txt", "old\n", "new\n"}},
       {},
       {"a.txt"},
       {{"a.txt", "new\nby hand\n"}}},
      {"created file deleted",
       {{"sub/n.txt", "made"}},
       {{"sub/n.txt", std::nullopt, "made"}},
       {"sub/n.txt"},
       {},
       {{"sub/n.txt", std::nullopt}}},
      {"two changes of one file, listed once",
       {{"a.txt", "3"}},
       {{"a.txt", "1", "2"}, {"a.txt", "2", "3"}},
       {"a.txt"},
       {},
       {{"a.txt", "1"}}},
      {"created then edited, both undone",
       {{"a.txt", "2"}},
       {{"a.txt", std::nullopt, "1"}, {"a.txt", "1", "2"}},
       {"a.txt"},
       {},
       {{"a.txt", std::nullopt}}},
      {"later change kept stops the earlier one",
       {{"a.txt", "hand"}},
       {{"a.txt", "1", "2"}, {"a.txt", "2", "3"}},
       {},
       {"a.txt"},
       {{"a.txt", "hand"}}},
      {"backwards order, lists without repeats",
       {{"a", "a1"}, {"b", "hand"}, {"c", "c1"}},
       {{"a", "a0", "a1"}, {"b", "b0", "b1"}, {"c", "c0", "c1"}, {"b", "b1", "b2"}},
       {"c", "a"},
       {"b"},
       {{"a", "a0"}, {"b", "hand"}, {"c", "c0"}}},
      {"file gone", {}, {{"gone.txt", "old", "new"}}, {}, {"gone.txt"}, {}},
      {"outside the project", {}, {{"../outside.txt", "old", "new"}}, {}, {"../outside.txt"}, {}},
      {"not UTF-8",
       {{"l.txt", "caf\xe9"}},
       {{"l.txt", "old", "caf\xe9"}},
       {},
       {"l.txt"},
       {{"l.txt", "caf\xe9"}}},
      {"a folder", {}, {{"folder", std::nullopt, ""}}, {}, {"folder"}, {}},
      {"longer than after",
       {{"a.txt", "new and more"}},
       {{"a.txt", "old", "new"}},
       {},
       {"a.txt"},
       {{"a.txt", "new and more"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // Lies beside the project and holds the very text that the "../outside.txt" change left, so a
    // mismatch of content cannot be what protects it.
    tmp.write("outside.txt", "new");
    fs::create_directory(tmp.path() / "proj");
    fs::create_directory(tmp.path() / "proj" / "folder");
    // Each entry of `files` must hold text, because it is read without a test; a file that is
    // absent before the undo is simply not listed.
    for (const auto& [path, content] : c.files) tmp.write("proj/" + path, *content);
    auto project = tarnix::session::open_project_folder((tmp.path() / "proj").string());
    ASSERT_TRUE(project) << project.error().message;

    const tools::RestoreResult got = tools::restore_changes(*project, c.changes);
    EXPECT_EQ(got.restored, c.restored);
    EXPECT_EQ(got.skipped, c.skipped);
    for (const auto& [path, content] : c.expected) {
      SCOPED_TRACE(path);
      // Stops the test on a mismatch, so the read below is not tried on a missing file.
      ASSERT_EQ(fs::exists(tmp.path() / "proj" / path), content.has_value());
      if (content) {
        EXPECT_EQ(tmp.read("proj/" + path), *content);
      }
    }
    EXPECT_EQ(tmp.read("outside.txt"), "new");
  }
}

// The file's mode stays too: undo_posix_test.cpp.
TEST(RestoreChanges, LeavesNoTemporaryFile) {
  TempDir tmp;
  tmp.write("proj/run.sh", "echo new\n");
  auto project = tarnix::session::open_project_folder((tmp.path() / "proj").string());
  ASSERT_TRUE(project);

  const auto got = tools::restore_changes(*project, {{"run.sh", "echo old\n", "echo new\n"}});
  EXPECT_EQ(got.restored, std::vector<std::string>{"run.sh"});
  EXPECT_EQ(tmp.read("proj/run.sh"), "echo old\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path() / "proj")) {
    names.push_back(e.path().filename().string());
  }
  // One expected name means that the unspecified order of the directory iterator does not matter.
  EXPECT_EQ(names, std::vector<std::string>{"run.sh"});
}

}  // namespace
