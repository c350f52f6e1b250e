// Project paths by the POSIX rules: links, names told apart by case, file
// modes, the root folder and the program search.
#include "session/project_paths.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace fs = std::filesystem;
using tarnix::testing::ScopedEnv;
using tarnix::testing::TempDir;
namespace session = tarnix::session;

namespace {

// Quotes the text exactly as the caller gave it, including surrounding spaces: " ../x " appears
// untrimmed in the message although the path itself is trimmed before use.
std::string outside(const std::string& text) {
  return "'" + text + "' is outside the project folder. Only files inside the project can be used.";
}

// root/proj is the project; root/Proj is a sibling whose name differs only in
// case; root/outside lies beyond it, reachable through the link proj/out.
class ProjectPathsTest : public ::testing::Test {
 protected:
  // The files are written first, so that the proj folder exists when links are placed in it. Each
  // link stands for one situation: out leads outside, notes.txt and g give harmless names to .env
  // and .git, and dangling points at nothing.
  void SetUp() override {
    tmp_.write("proj/file.txt", "hello");
    tmp_.write("proj/sub/file.txt", "inner");
    tmp_.write("proj/.env", "TOKEN=1");
    tmp_.write("proj/.git/config", "[core]");
    tmp_.write("Proj/file.txt", "sibling");
    tmp_.write("outside/secret.txt", "not yours");
    fs::create_directory_symlink(tmp_.path() / "outside", tmp_.path() / "proj" / "out");
    // A relative target is resolved from the folder that holds the link, so this names proj/.env.
    fs::create_symlink(".env", tmp_.path() / "proj" / "notes.txt");
    fs::create_directory_symlink(".git", tmp_.path() / "proj" / "g");
    fs::create_symlink("missing-target", tmp_.path() / "proj" / "dangling");
    auto folder = session::open_project_folder((tmp_.path() / "proj").string());
    // A fatal failure in SetUp keeps the test body from running, so tests can rely on folder_
    // being set.
    ASSERT_TRUE(folder) << folder.error().message;
    folder_ = *folder;
    // Taken from the opened folder and not from tmp_, so comparisons also hold where the temporary
    // folder is itself reached through a link.
    root_ = folder_.parent_path();
  }

  TempDir tmp_;
  fs::path folder_;
  fs::path root_;  // canonical form of the temporary folder
};

}  // namespace

TEST_F(ProjectPathsTest, OpenProjectFolder) {
  EXPECT_EQ(folder_, fs::canonical(tmp_.path() / "proj"));
  // Opening a link gives its target as the project, so later inside-or-outside checks work on real
  // locations.
  EXPECT_EQ(session::open_project_folder((tmp_.path() / "proj" / "out").string()).value(),
            root_ / "outside");

  struct Row {
    std::string text;
    std::string error;
  };
  const std::string missing = (tmp_.path() / "missing").string();
  // "/usr/.." is refused like "/", so the check is made on the resolved folder and not on the
  // text. The last row passes a length of 10 to keep the NUL: one byte for it and nine for
  // "/file.txt"; without the length the string would end up empty.
  const std::vector<Row> rows = {
      {missing,
       "Cannot open the project folder: " + missing + ": No such file or directory (os error 2)"},
      {(tmp_.path() / "proj" / "file.txt").string(), "The project path is not a folder."},
      {"/", "The root folder / cannot be used as a project. Choose a folder inside it."},
      {"/usr/..", "The root folder / cannot be used as a project. Choose a folder inside it."},
      {"", "Cannot open the project folder: no folder was given."},
      // The system would stop reading at the NUL and open the project folder.
      {(tmp_.path() / "proj").string() + std::string("\0/file.txt", 10),
       "Cannot open the project folder: the path holds a NUL character."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = session::open_project_folder(row.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, row.error);
  }
}

// A folder whose entries cannot be read is refused with the reason, as an
// unused user (root reads every folder).
TEST_F(ProjectPathsTest, AFolderThatCannotBeReadIsRefused) {
  // Lets the other user pass through the parent folder; otherwise the refusal could come from
  // there and not from the folder under test.
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  // For other users 0701 allows entering but not listing, and 0704 listing but not entering.
  // Either lack is enough for a refusal with the same text.
  for (const mode_t mode : {0701, 0704}) {
    SCOPED_TRACE(mode);
    // The mode is printed in decimal, so 0701 becomes closed-449 and 0704 becomes closed-452; the
    // names only have to differ.
    const fs::path folder = tmp_.path() / ("closed-" + std::to_string(mode));
    fs::create_directory(folder);
    // Set separately because the mode of a newly created folder is narrowed by the process's
    // umask.
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    EXPECT_TRUE(tarnix::testing::as_unprivileged([&] {
      auto opened = session::open_project_folder(folder.string());
      return !opened &&
             opened.error().message == "Cannot open the project folder: " + folder.string() +
                                           ": Permission denied (os error 13)";
    }));
  }
}

// Each row gives either a path or an error. Accepted paths need not exist, and "file.txt/below"
// passes although file.txt is a file: resolving decides where a path lies, not whether it can be
// opened. Backslashes count as separators even here, so sub\file.txt becomes sub/file.txt, while
// drive, share and device forms are refused as outside.
TEST_F(ProjectPathsTest, ResolveGivesThePathOrTheExactMessage) {
  const std::string proj = folder_.string();
  const std::string sibling = (root_ / "Proj").string();
  struct Row {
    std::string text;
    std::string path;  // relative to the project ("." for itself); empty when an error
    std::string error;
  };
  // Surrounding white space is trimmed, and the blank row includes the wide space U+3000, so
  // trimming is not limited to ASCII. A path below the out link is refused even when its last part
  // does not exist yet, because the existing part already leads outside.
  const std::vector<Row> rows = {
      {"file.txt", "file.txt", ""},
      {".", ".", ""},
      {"  sub/file.txt\t", "sub/file.txt", ""},
      {"sub/../file.txt", "file.txt", ""},
      {"sub\\file.txt", "sub/file.txt", ""},
      {"./sub//file.txt", "sub/file.txt", ""},
      {"new/dir/file.txt", "new/dir/file.txt", ""},
      {"file.txt/below", "file.txt/below", ""},
      {proj + "/sub/file.txt", "sub/file.txt", ""},
      {proj, ".", ""},
      // Links are resolved: the result names what the link points at.
      {"notes.txt", ".env", ""},
      {"g/config", ".git/config", ""},
      {"out", "", outside("out")},
      {"out/secret.txt", "", outside("out/secret.txt")},
      {"out/new-file", "", outside("out/new-file")},
      {"dangling", "", outside("dangling")},
      {"../x", "", outside("../x")},
      {" ../x ", "", outside(" ../x ")},
      {"../../../../../../../../../../x", "", outside("../../../../../../../../../../x")},
      {"C:x", "", outside("C:x")},
      {"C:\\x", "", outside("C:\\x")},
      {"\\x", "", outside("\\x")},
      {"\\\\server\\share\\x", "", outside("\\\\server\\share\\x")},
      {"\\\\?\\C:\\x", "", outside("\\\\?\\C:\\x")},
      {"//" + proj.substr(1) + "/file.txt", "file.txt", ""},
      {"/etc/passwd", "", outside("/etc/passwd")},
      // The file system tells names apart by case: these are other folders.
      {"../Proj/file.txt", "", outside("../Proj/file.txt")},
      {sibling + "/file.txt", "", outside(sibling + "/file.txt")},
      {(root_ / "PROJ" / "new.txt").string(), "", outside((root_ / "PROJ" / "new.txt").string())},
      {"", "", "A path is required."},
      {" \t\u3000\n", "", "A path is required."},
      {std::string("a\0b", 3), "", "The path contains a null character."},
      {"notes.", "", "'notes.' ends with a dot or a space, which Windows silently drops."},
      {"dir /file", "", "'dir ' ends with a dot or a space, which Windows silently drops."},
      {"notes/data.txt:alt", "", "'data.txt:alt' is not a valid file name."},
      {"sub/con", "", "'con' is a reserved Windows device name."},
      {"LPT0/x", "", "'LPT0' is a reserved Windows device name."},
      // Names are checked as they are written, before `..` takes them away.
      {"aux/../file.txt", "", "'aux' is a reserved Windows device name."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = session::resolve_project_path(folder_, row.text);
    if (row.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      // The project itself is compared with folder_ directly, since joining "." would add a
      // component and make the paths unequal.
      EXPECT_EQ(*r, row.path == "." ? folder_ : folder_ / row.path);
      // Turns the result back into its relative form, so both functions are held to the same
      // table.
      EXPECT_EQ(session::project_relative_path(folder_, *r), row.path);
    } else {
      ASSERT_FALSE(r) << r->string();
      EXPECT_EQ(r.error().message, row.error);
    }
  }
}

// Here the project folder has names that would be refused if a caller typed them as new parts.
// They must not count against paths inside it, whether the caller gives an absolute path or walks
// back in with "../data:1/file.txt".
TEST_F(ProjectPathsTest, ProjectFolderNamesAreNotCheckedOnlyTheCallersAre) {
  tmp_.write("aux/data:1/file.txt", "x");
  auto folder = session::open_project_folder((tmp_.path() / "aux" / "data:1").string());
  ASSERT_TRUE(folder) << folder.error().message;
  const fs::path expected = *folder / "file.txt";
  for (const std::string& text : {std::string("file.txt"), folder->string() + "/file.txt",
                                  std::string("../data:1/file.txt")}) {
    SCOPED_TRACE(text);
    auto r = session::resolve_project_path(*folder, text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, expected);
  }
  // The caller's own part is still checked, and a device name stays reserved when an extension
  // follows it.
  EXPECT_EQ(session::resolve_project_path(*folder, "nul.txt").error().message,
            "'nul.txt' is a reserved Windows device name.");
}

// The name checks look only at the text they are given, so a link with a harmless name gets past
// them. Callers have to resolve the path first and check the relative form of the result:
// notes.txt then reads as .env, and g/config as .git/config.
TEST_F(ProjectPathsTest, LinkedSecretsAndProtectedFilesAreSeenThroughTheirTarget) {
  for (const char* text : {"notes.txt", "g/config"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(session::is_secret_file_name(text));
    EXPECT_FALSE(session::is_protected_project_file(text));
  }
  auto notes = session::resolve_project_path(folder_, "notes.txt");
  ASSERT_TRUE(notes);
  EXPECT_TRUE(session::is_secret_file_name(session::project_relative_path(folder_, *notes)));
  auto config = session::resolve_project_path(folder_, "g/config");
  ASSERT_TRUE(config);
  EXPECT_TRUE(session::is_protected_project_file(session::project_relative_path(folder_, *config)));
}

// Works on text alone, without a file system. /home/u/projects starts with the same characters as
// /home/u/proj, but its last component differs, so a plain prefix comparison would give the wrong
// answer.
TEST(PathIsInside, ComparesWholeComponentsExactly) {
  struct Row {
    const char* folder;
    const char* path;
    bool inside;
  };
  const Row rows[] = {
      {"/home/u/proj", "/home/u/proj", true},
      {"/home/u/proj", "/home/u/proj/src/a.c", true},
      {"/home/u/proj", "/home/u/projects/a.c", false},
      {"/home/u/proj", "/home/u/PROJ/a.c", false},
      {"/home/u/proj", "/home/u", false},
      {"/home/u/proj", "home/u/proj/a.c", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.folder) + " | " + row.path);
    EXPECT_EQ(session::path_is_inside(row.folder, row.path), row.inside);
  }
  EXPECT_EQ(session::project_relative_path("/w/proj", "/w/proj"), ".");
  EXPECT_EQ(session::project_relative_path("/w/proj", "/w/proj/src/main.c"), "src/main.c");
}

TEST_F(ProjectPathsTest, ReadSmallProjectFile) {
  // Exactly at the limit, which is still accepted; the file with one more byte is not.
  const std::string exact(session::kSmallProjectFileLimit, 'a');
  tmp_.write("proj/exact.txt", exact);
  tmp_.write("proj/over.txt", exact + "b");
  // A lone e9 byte opens a three-byte sequence in UTF-8 and nothing follows it, so the file is not
  // valid text.
  tmp_.write("proj/latin1.txt", "caf\xe9");
  tmp_.write("proj/utf8.txt", "café ☕");
  fs::create_symlink("utf8.txt", tmp_.path() / "proj" / "link.txt");

  EXPECT_EQ(session::read_small_project_file(folder_, "exact.txt"), exact);
  EXPECT_EQ(session::read_small_project_file(folder_, "utf8.txt"), "café ☕");
  EXPECT_EQ(session::read_small_project_file(folder_, "link.txt"), "café ☕");
  // Too large, not UTF-8, a folder, missing, outside through a link, outside through "..", and a
  // reserved name: all give the same empty result, so a caller cannot tell the reasons apart.
  for (const char* text : {"over.txt", "latin1.txt", "sub", "missing.txt", "out/secret.txt",
                           "../outside/secret.txt", "con"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(session::read_small_project_file(folder_, text), std::nullopt);
  }
}

TEST(FindOnPath, SearchesNonEmptyPathFoldersForExecutables) {
  TempDir tmp;
  // Writes a small script and then sets its mode explicitly, so that the execute bits are exactly
  // those the case asks for.
  auto make = [&](const std::string& relative, unsigned mode) {
    auto p = tmp.write(relative, "#!/bin/sh\n");
    ::chmod(p.c_str(), mode);
    return p;
  };
  make("a/tool", 0644);  // not executable: skipped
  const fs::path b_tool = make("b/tool", 0755);
  make("c/tool", 0755);
  // A folder usually carries execute bits as well, so testing those alone would pick a/dironly;
  // the search must go on to the regular file in b.
  fs::create_directories(tmp.path() / "a" / "dironly");
  make("b/dironly", 0755);
  make("cwd/planted", 0755);

  const std::string a = (tmp.path() / "a").string(), b = (tmp.path() / "b").string(),
                    c = (tmp.path() / "c").string();
  // The leading, doubled and trailing colons each produce an empty entry around the real folders
  // a, b and c.
  const std::string path_value = ":" + a + "::" + b + ":" + c + ":";
  ScopedEnv path("PATH", path_value.c_str());
  const fs::path old_cwd = fs::current_path();
  // Makes the working folder the one that holds "planted", so a search that honoured empty entries
  // would find it.
  fs::current_path(tmp.path() / "cwd");

  // Both b and c hold a usable tool; the earlier entry wins.
  EXPECT_EQ(session::find_on_path("tool"), b_tool);
  EXPECT_EQ(session::find_on_path("dironly"), tmp.path() / "b" / "dironly");
  // Empty entries would mean the working folder; they are skipped.
  EXPECT_EQ(session::find_on_path("planted"), fs::path("planted"));
  // A name with a slash is already a path and comes back unchanged. A name that is not found comes
  // back unchanged too, so the result alone does not prove that a program exists.
  EXPECT_EQ(session::find_on_path("./tool"), fs::path("./tool"));
  EXPECT_EQ(session::find_on_path("no-such-program"), fs::path("no-such-program"));
  {
    // Limited to this block, so that PATH has its test value again after it.
    ScopedEnv unset("PATH", nullptr);
    EXPECT_EQ(session::find_on_path("tool"), fs::path("tool"));
  }
  // Goes back before the temporary folder is removed, as the working folder lies inside it. The
  // checks above are EXPECT and not ASSERT, so a failed one does not skip this line.
  fs::current_path(old_cwd);
}

// The first components are dropped by count, without being compared; empty
// ones (doubled or trailing separators) do not count.
TEST(ProjectRelativePath, DropsTheFoldersComponentsByCount) {
  // "/p/q" has three components with the root, so "/x/y/z" loses "/", "x" and "y" and leaves "z",
  // although the paths are unrelated. If nothing is left the result is ".". An empty folder drops
  // nothing, and joining the root with the rest gives "//p/f". Callers therefore have to make sure
  // that the path lies inside the folder.
  const struct {
    const char* folder;
    const char* path;
    const char* relative;
  } rows[] = {
      {"/p", "/p/a/b.txt", "a/b.txt"}, {"/p/", "/p//a/", "a"}, {"/p", "/p", "."},
      {"/p/q", "/x/y/z", "z"},         {"rel", "rel/f", "f"},  {"/p", "/p/./f", "./f"},
      {"", "/p/f", "//p/f"},           {"/p/q/r", "/p", "."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(session::project_relative_path(row.folder, row.path), row.relative)
        << row.folder << " " << row.path;
  }
}
