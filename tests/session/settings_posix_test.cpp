// The settings file against POSIX file modes, named pipes and Linux error
// texts.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "session/settings.hpp"
#include "session/settings_store.hpp"
#include "support/temp_dir.hpp"

using namespace tarnix::session;
namespace fs = std::filesystem;
using tarnix::testing::TempDir;

// A load that simply opened and read this path would block until some writer opened the pipe, and
// no writer exists here. A regression would therefore show up as a hanging test, not as a failed
// comparison.
TEST(SettingsFile, APipeWhereTheFileBelongsIsUnreadable) {
  TempDir fifo;
  ASSERT_EQ(::mkfifo((fifo.path() / "settings.json").c_str(), 0600), 0);
  EXPECT_EQ(load_settings(fifo.path()), Settings{});
}

TEST(SettingsFile, TheWrittenFileIsTheOwnersOnly) {
  TempDir tmp;
  auto data_dir = tmp.path() / "data" / "io.osprel.desktop";
  ASSERT_TRUE(write_settings_file(data_dir, Settings{}));
  // The mask removes the set-user, set-group and sticky bits, so the comparison covers the nine
  // rwx bits and demands exactly 0600.
  EXPECT_EQ(fs::status(data_dir / "settings.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SettingsUpdates, FailedWriteKeepsMemoryAndTheNextWriteStoresIt) {
  TempDir tmp;
  SettingsState state(tmp.path(), Settings{});
  // A non-empty folder where the file belongs cannot be replaced.
  tmp.write("settings.json/blocker", "");
  SettingsPatch patch;
  patch.theme = "dark";
  auto failed = save_settings_patch(state, patch);
  ASSERT_FALSE(failed);
  // Linux refuses to rename a file over a folder with EISDIR, whose number is 21.
  EXPECT_EQ(failed.error().message, std::string(std::strerror(EISDIR)) + " (os error 21)");
  EXPECT_EQ(current_settings(state).theme, "dark");

  // A data folder that cannot be created fails the same way.
  tmp.write("plain", "");
  // "plain" is a regular file, so no folder can be made beneath it.
  SettingsState blocked(tmp.path() / "plain" / "data", Settings{});
  auto not_made = save_device_tag(blocked, "abcd");
  ASSERT_FALSE(not_made);
  EXPECT_NE(not_made.error().message.find(" (os error "), std::string::npos);

  fs::remove_all(tmp.path() / "settings.json");
  // This update touches only the plugin list, so a stored theme of "dark" must come from the state
  // that outlived the failed save.
  ASSERT_TRUE(store_plugin_enabled(state, "p", false));
  auto stored = load_settings(tmp.path());
  EXPECT_EQ(stored.theme, "dark");
  EXPECT_EQ(stored.disabled_plugins, std::vector<std::string>{"p"});
}

TEST(SettingsFile, ADamagedFileIsKeptBeforeAWriteReplacesIt) {
  TempDir tmp;
  auto kept_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("settings.json.damaged-")) names.push_back(name);
    }
    return names;
  };
  Settings settings;
  settings.model = "m";
  ASSERT_TRUE(write_settings_file(tmp.path(), settings));  // nothing there to keep
  ASSERT_TRUE(write_settings_file(tmp.path(), settings));  // a good file is replaced
  EXPECT_TRUE(kept_files().empty());

  // The trailing comma makes the text invalid JSON although "model" is legible.
  tmp.write("settings.json", "{\"model\": \"mine\",}");
  ::chmod((tmp.path() / "settings.json").c_str(), 0644);
  ASSERT_TRUE(write_settings_file(tmp.path(), settings));
  auto kept = kept_files();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(tmp.read(kept[0]), "{\"model\": \"mine\",}");
  // The damaged file was 0644, so the kept copy has to be narrowed to 0600, not just renamed.
  EXPECT_EQ(tarnix::testing::file_mode(tmp.path() / kept[0]), 0600u);
  EXPECT_EQ(load_settings(tmp.path()).model, "m");
  // The file is valid again by now, so a further write must not add a second kept copy.
  ASSERT_TRUE(write_settings_file(tmp.path(), settings));
  EXPECT_EQ(kept_files().size(), 1u);
}
