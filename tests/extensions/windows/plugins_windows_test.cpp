// Plugin copies and removals against Windows' own rules: read-only
// attributes, and junctions and other links, which are never followed out
// of the plugin's folder.
#include <windows.h>

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/plugin_fixture.hpp"
#include "extensions/plugins.hpp"
#include "support/temp_dir.hpp"
#include "support/windows/unix_links.hpp"

namespace tarnix::extensions {
namespace {

namespace fs = std::filesystem;
using tarnix::testing::Names;
using testing::TempDir;
using testing::UnixLinks;

using tarnix::testing::error_of;
using tarnix::testing::folder_names;

void make_read_only(const fs::path& path) {
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)) << path;
}

// A junction at `link` to the folder `target`, as the system's own tools
// make one: an empty folder given a mount-point reparse point.
bool make_junction(const fs::path& link, const fs::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  // Tag, data length, reserved; then the name offsets and lengths, then
  // both names with their terminators.
  const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<BYTE> buffer(8 + 8 + names);
  auto put16 = [&](size_t at, size_t value) {
    const WORD word = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &word, sizeof word);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, 8 + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL ok =
      ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  ::CloseHandle(h);
  return ok;
}

TEST(WindowsPlugins, ReadOnlyFilesAndFoldersAreRemoved) {
  TempDir data;
  const fs::path plugin = data.path() / "plugins" / "p";
  data.write("plugins/p/commands/a.md", "# A");
  data.write("plugins/p/.git/objects/pack/x.pack", "pack");
  make_read_only(plugin / "commands" / "a.md");
  make_read_only(plugin / ".git" / "objects" / "pack" / "x.pack");
  make_read_only(plugin / "commands");

  ASSERT_EQ(error_of(remove_plugin(data.path(), "p")), "");
  EXPECT_FALSE(fs::exists(plugin));
  EXPECT_TRUE(folder_names(data.path() / "plugins").empty());
}

TEST(WindowsPlugins, AFailedInstallRemovesItsReadOnlyCopies) {
  TempDir data, src;
  // Copied whole (read-only attribute and all), then refused.
  src.write("bare/readme.md", "nothing to offer");
  make_read_only(src.path() / "bare" / "readme.md");

  EXPECT_EQ(error_of(install_plugin(data.path(), (src.path() / "bare").string())),
            "That folder has no commands, skills, hooks or MCP servers.");
  EXPECT_TRUE(folder_names(data.path() / "plugins").empty());
  ::SetFileAttributesW((src.path() / "bare" / "readme.md").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsPlugins, AReparsePointFolderIsNeitherCopiedThroughNorEmptied) {
  if (!testing::under_wine()) GTEST_SKIP() << "Wine's Unix links exist under Wine only";
  TempDir data, src, outside;
  outside.write("keep/file.txt", "k");
  src.write("commands/a.md", "# A");
  data.write("plugins/p/commands/a.md", "# A");
  const fs::path plugin = data.path() / "plugins" / "p";
  UnixLinks links;
  for (const fs::path& link : {src.path() / "linked", plugin / "linked"}) {
    ASSERT_TRUE(links.make(link, outside.path() / "keep")) << link;
  }

  ASSERT_EQ(error_of(copy_plugin_folder(src.path(), data.path() / "copy", kPluginCopyBudget)), "");
  EXPECT_EQ(folder_names(data.path() / "copy"), Names{"commands"});

  // Wine cannot remove the Unix link itself; what counts is that nothing
  // behind it was touched.
  (void)remove_plugin(data.path(), "p");
  EXPECT_EQ(outside.read("keep/file.txt"), "k");
}

// Wine makes no junction (FSCTL_SET_REPARSE_POINT is not supported there).
TEST(WindowsPlugins, RealWindowsOnly_AJunctionIsNeitherCopiedThroughNorEmptied) {
  TempDir data, src, outside;
  outside.write("keep/file.txt", "k");
  src.write("commands/a.md", "# A");
  data.write("plugins/p/commands/a.md", "# A");
  const fs::path plugin = data.path() / "plugins" / "p";
  ASSERT_TRUE(make_junction(src.path() / "junction", outside.path() / "keep"));
  ASSERT_TRUE(make_junction(plugin / "junction", outside.path() / "keep"));
  ASSERT_EQ(outside.read("keep/file.txt"), "k");

  ASSERT_EQ(error_of(copy_plugin_folder(src.path(), data.path() / "copy", kPluginCopyBudget)), "");
  EXPECT_EQ(folder_names(data.path() / "copy"), Names{"commands"});

  ASSERT_EQ(error_of(remove_plugin(data.path(), "p")), "");
  EXPECT_FALSE(fs::exists(plugin));
  EXPECT_EQ(outside.read("keep/file.txt"), "k");
}

}  // namespace
}  // namespace tarnix::extensions
