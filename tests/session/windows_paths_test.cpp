/*
 * Checks the Windows rules for names and paths on plain strings, with a lambda in place of the
 * file system for the program search. Splitting a path into prefix, root and components comes
 * first, then joining a caller's path to the project folder, shortening extended paths and
 * searching a PATH value. Most checks are tables whose rows hold an input and its exact result, so
 * the error texts are fixed here as well.
 */
#include "session/windows_paths.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace session = tarnix::session;
namespace windows = tarnix::session::windows;

namespace {

// The message quotes the path as the caller typed it, not the joined or normalized one.
std::string outside(const std::string& text) {
  return "'" + text + "' is outside the project folder. Only files inside the project can be used.";
}

}  // namespace

TEST(FileNames, ReservedDeviceNames) {
  // What counts is the part before the first dot, without trailing spaces and regardless of case:
  // "aux.tar.gz" gives "aux" and "con .txt" gives "con".
  for (const char* name :
       {"con", "CON.txt", "con .txt", "aux.tar.gz", "com1.log", "LPT0", "Nul", "prn.", "lpt9.x"}) {
    EXPECT_TRUE(session::is_reserved_device_name(name)) << name;
  }
  // COM and LPT need exactly one digit after them, so "COM10" and "COM" are ordinary names. A
  // leading space or dot also makes the name different.
  for (const char* name : {"COM10", "console.log", ".con", "COM", "LPTX", " con", "comA", "con_"}) {
    EXPECT_FALSE(session::is_reserved_device_name(name)) << name;
  }
}

// The Windows forms of the rules, with Windows inputs.

TEST(WindowsPaths, SplitPath) {
  using windows::Prefix;
  struct Row {
    const char* text;
    windows::PathParts parts;
  };
  const Row rows[] = {
      {"C:\\a\\b", {Prefix::Disk, "C:", true, {"a", "b"}}},
      {"C:a/b", {Prefix::Disk, "C:", false, {"a", "b"}}},
      {"\\\\server\\share\\x", {Prefix::Unc, "\\\\server\\share", true, {"x"}}},
      {"//server/share/x", {Prefix::Unc, "//server/share", true, {"x"}}},
      {"\\\\?\\C:\\a/b\\c", {Prefix::VerbatimDisk, "\\\\?\\C:", true, {"a/b", "c"}}},
      {"\\\\?\\UNC\\srv\\sh\\x", {Prefix::VerbatimUnc, "\\\\?\\UNC\\srv\\sh", true, {"x"}}},
      {"\\\\?\\Volume{1}\\x", {Prefix::Verbatim, "\\\\?\\Volume{1}", true, {"x"}}},
      {"\\x", {Prefix::None, "", true, {"x"}}},
      {"a\\.\\..//b", {Prefix::None, "", false, {"a", ".", "..", "b"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto parts = windows::split_path(row.text);
    EXPECT_EQ(parts.prefix, row.parts.prefix);
    EXPECT_EQ(parts.prefix_text, row.parts.prefix_text);
    EXPECT_EQ(parts.has_root, row.parts.has_root);
    EXPECT_EQ(parts.components, row.parts.components);
  }
}

TEST(WindowsPaths, NormalizeProjectPath) {
  struct Row {
    const char* folder;
    std::string text;
    std::string path;  // empty when an error
    std::string error;
  };
  const char* shop = "C:\\work\\shop";
  // From C:\work\shop two ".." reach the drive root, so a third has nothing left to remove and is
  // an error. "C:x" and "\x" are refused because each depends on a current folder or drive. The
  // null-character row needs the explicit length of 2, since a plain literal would end at "a".
  // "D:\aux\x" shows that the exemption for "aux" covers only the project folder's own path, not
  // the same name elsewhere.
  const std::vector<Row> rows = {
      {shop, "file.txt", "C:\\work\\shop\\file.txt", ""},
      {shop, ".", "C:\\work\\shop", ""},
      {shop, "sub/../file.txt", "C:\\work\\shop\\file.txt", ""},
      {shop, "C:\\work\\shop\\a", "C:\\work\\shop\\a", ""},
      {shop, "c:\\WORK\\Shop\\a", "c:\\WORK\\Shop\\a", ""},
      {shop, "D:\\other", "D:\\other", ""},
      {shop, "\\\\server\\share\\x", "\\\\server\\share\\x", ""},
      {shop, "\\\\?\\C:\\work\\x", "\\\\?\\C:\\work\\x", ""},
      // Lexically fine; whether it is inside is decided after the look-up.
      {shop, "..\\x", "C:\\work\\x", ""},
      {shop, "..\\..\\..\\x", "", outside("..\\..\\..\\x")},
      {shop, "C:x", "", outside("C:x")},
      {shop, "\\x", "", outside("\\x")},
      {shop, "/x", "", outside("/x")},
      {shop, "  ", "", "A path is required."},
      {shop, std::string("a\0", 2), "", "The path contains a null character."},
      {shop, "con", "", "'con' is a reserved Windows device name."},
      {shop, "CON.txt", "", "'CON.txt' is a reserved Windows device name."},
      {shop, "notes.", "", "'notes.' ends with a dot or a space, which Windows silently drops."},
      {shop, "dir /file", "", "'dir ' ends with a dot or a space, which Windows silently drops."},
      {shop, "notes\\data.txt:alt", "", "'data.txt:alt' is not a valid file name."},
      // The folder's own names are its own; only the caller's are checked.
      {"C:\\aux\\proj", "x", "C:\\aux\\proj\\x", ""},
      {"C:\\aux\\proj", "C:\\AUX\\proj\\x", "C:\\AUX\\proj\\x", ""},
      {"C:\\aux\\proj", "..\\..\\aux\\proj\\x", "C:\\aux\\proj\\x", ""},
      {"C:\\aux\\proj", "D:\\aux\\x", "", "'aux' is a reserved Windows device name."},
      {"C:\\aux\\proj", "con\\x", "", "'con' is a reserved Windows device name."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.folder) + " | " + row.text);
    auto r = windows::normalize_project_path(row.folder, row.text);
    if (row.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, row.path);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().message, row.error);
    }
  }
}

TEST(WindowsPaths, CanonicalForm) {
  const std::string ext = "\\\\?\\C:\\";  // 7 UTF-16 units
  std::string emoji;
  // Each emoji is 4 bytes in UTF-8 but 2 units in UTF-16, so a limit measured in bytes would
  // refuse the row that fits: 7 + 252 + 1 = 260. One more letter makes 261 and keeps the prefix.
  for (int i = 0; i < 126; ++i) emoji += "😀";  // 252 UTF-16 units
  struct Row {
    std::string final_path;
    bool plain;
  };
  // A path is plain when it means the same without \\?\, so names that ordinary Windows paths
  // would alter or refuse keep the prefix. COM0 is plain here, although is_reserved_device_name
  // counts LPT0 as reserved: the two rules differ on the digit 0.
  const std::vector<Row> rows = {
      {ext + "work\\shop", true},
      {ext, true},
      {ext + "work\\COM0", true},
      {ext + std::string(253, 'a'), true},  // 260 units in all
      {ext + emoji + "a", true},            // 260 units in all
      {ext + std::string(254, 'a'), false},
      {ext + emoji + "ab", false},
      {ext + "work\\" + std::string(256, 'a'), false},
      {"\\\\?\\UNC\\srv\\share\\x", false},
      {"\\\\?\\Volume{1}\\x", false},
      {ext + "work\\con", false},
      {ext + "work\\CON.txt", false},
      {ext + "work\\com1", false},
      {ext + "work\\a.", false},
      {ext + "work\\a ", false},
      {ext + "work\\a<b", false},
      {ext + "work\\a\x01", false},
      {ext + "work\\a\x7f", false},
      {ext + "work\\a\u0085", false},
      {ext + "work\\caf\u00e9", true},
      {ext + "work\\a/b", false},
      {ext + "work\\..\\x", false},
      {ext + "work\\\\x", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.final_path);
    EXPECT_EQ(windows::canonical_form(row.final_path),
              row.plain ? row.final_path.substr(4) : row.final_path);
  }
  EXPECT_EQ(windows::canonical_form("C:\\plain"), "C:\\plain");
}

TEST(WindowsPaths, FindOnPath) {
  // A semicolon inside quotes does not split, and empty entries are dropped, including a quoted
  // empty one.
  EXPECT_EQ(windows::split_path_list("a;\"b;c\";;d;\"\""),
            (std::vector<std::string>{"a", "b;c", "d"}));

  const std::set<std::string> files = {
      "C:\\tools\\git.bat", "C:\\tools\\git.exe", "C:\\with;semi\\node.cmd",
      "C:\\late\\node.exe", "C:\\late\\git.exe",  "D:\\x\\run.exe",
  };
  // The match is exact, so the entry "C:\tools\" must be joined without doubling its backslash or
  // git.exe would not be found.
  auto is_file = [&](const std::string& p) { return files.contains(p); };
  const std::string path_value = ";C:\\empty;\"C:\\with;semi\";;C:\\tools\\;C:\\late";
  struct Row {
    const char* name;
    const char* found;
  };
  // C:\tools holds both git.bat and git.exe, and .exe wins within a folder. For "node" the earlier
  // folder wins, so its .cmd beats the later node.exe. Names with an extension, a separator or a
  // drive skip the search, and an unknown name comes back as given.
  const Row rows[] = {
      {"git", "C:\\tools\\git.exe"}, {"node", "C:\\with;semi\\node.cmd"},
      {"node.exe", "node.exe"},      {"bin\\tool", "bin\\tool"},
      {".\\run", ".\\run"},          {"C:run", "C:run"},
      {"unknown", "unknown"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(windows::find_on_path(row.name, path_value, is_file), row.found) << row.name;
  }
}
