// Plugin copies and removals against POSIX links, pipes and file modes, and
// installs through the real git.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "base/utf8.hpp"
#include "extensions/plugin_fixture.hpp"
#include "extensions/plugins.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tarnix::extensions;
using tarnix::testing::TempDir;

namespace {

using tarnix::testing::Names;

using tarnix::testing::error_of;
using tarnix::testing::folder_names;

}  // namespace

TEST(PluginCopy, SkipsGitFoldersLinksAndSpecialFiles) {
  TempDir src, dst, outside;
  src.write("commands/a.md", "# A");
  src.write(".git/HEAD", "ref");
  // A second .git below the top level shows that the skip applies at depth, not just at the root.
  src.write("lib/.git/HEAD", "ref");
  src.write("lib/code.js", "x");
  outside.write("secret.txt", "s");
  fs::create_symlink(outside.path(), src.path() / "linked-dir");
  fs::create_symlink(outside.path() / "secret.txt", src.path() / "linked-file");
  // Opening a pipe that has no writer blocks a reader, so a copy that tried to read this one would
  // hang the test.
  ASSERT_EQ(::mkfifo((src.path() / "pipe").c_str(), 0600), 0);

  ASSERT_TRUE(copy_plugin_folder(src.path(), dst.path() / "t", kPluginCopyBudget));
  // The links are neither followed nor recreated: linked-dir, linked-file and the pipe are all
  // absent.
  EXPECT_EQ(folder_names(dst.path() / "t"), (Names{"commands", "lib"}));
  EXPECT_EQ(folder_names(dst.path() / "t/lib"), Names{"code.js"});
}

TEST(PluginRemove, DeletesReadOnlyTreeButNotLinkTargets) {
  TempDir data, outside;
  outside.write("keep/file.txt", "k");
  fs::permissions(outside.path() / "keep/file.txt", fs::perms::owner_read);
  const fs::path plugin = data.path() / "plugins/p";
  data.write("plugins/p/commands/a.md", "# A");
  fs::create_directory_symlink(outside.path() / "keep", plugin / "link");
  fs::permissions(plugin / "commands/a.md", fs::perms::owner_read);
  // Without write permission on the folder an ordinary user cannot delete the entries in it, so
  // the removal has to change the mode first.
  fs::permissions(plugin / "commands", fs::perms::owner_read | fs::perms::owner_exec);

  ASSERT_EQ(error_of(remove_plugin(data.path(), "p")), "");
  // symlink_status looks at the entry itself, so even a link with a missing target would be
  // noticed here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(plugin)));
  EXPECT_TRUE(fs::exists(outside.path() / "keep/file.txt"));
  // An unchanged 0400 shows that loosening modes for the removal did not pass through the link to
  // its target.
  EXPECT_EQ(tarnix::testing::file_mode(outside.path() / "keep/file.txt") & 0777, 0400u);
  fs::permissions(outside.path() / "keep/file.txt", fs::perms::owner_all);

  // A plugin that is itself a link: the link goes, its target stays.
  outside.write("linked/hooks.json", "{}");
  fs::create_directory_symlink(outside.path() / "linked", data.path() / "plugins/linked");
  // Only the linked plugin is left, and it is listed like a real folder, so remove_plugin can
  // accept its name.
  ASSERT_EQ(list_plugins(data.path(), {}).size(), 1u);
  ASSERT_EQ(error_of(remove_plugin(data.path(), "linked")), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(data.path() / "plugins/linked")));
  EXPECT_TRUE(fs::exists(outside.path() / "linked/hooks.json"));
}

TEST(PluginInstall, FailedCloneGivesGitsText) {
  TempDir data;
  // Nothing listens on port 1 of the loopback address.
  const std::string error = error_of(install_plugin(data.path(), "https://127.0.0.1:1/x.git"));
  // The newline before fatal shows that earlier lines of git's output are kept in the message too.
  EXPECT_TRUE(error.find("\nfatal: unable to access") != std::string::npos &&
              error.find("127.0.0.1") != std::string::npos)
      << error;
  // Equal to its own trimmed form, so the line end after git's output has been removed.
  EXPECT_EQ(error, std::string(tarnix::trim(error)));
  // folder_names throws on a missing folder, so this also shows that plugins itself was created
  // and nothing was left in it.
  EXPECT_TRUE(folder_names(data.path() / "plugins").empty());
}
