// A settings write that fails on Windows, with the system's text: a folder
// in the file's place keeps the change in memory until a write succeeds.
#include <string>

#include <gtest/gtest.h>

#include "session/settings.hpp"
#include "session/settings_store.hpp"
#include "support/temp_dir.hpp"

using namespace tarnix::session;
namespace fs = std::filesystem;
using tarnix::testing::TempDir;

TEST(WindowsSettingsUpdates, FailedWriteKeepsMemoryAndTheNextWriteStoresIt) {
  TempDir tmp;
  SettingsState state(tmp.path(), Settings{});
  // A non-empty folder where the file belongs cannot be replaced.
  tmp.write("settings.json/blocker", "");
  SettingsPatch patch;
  patch.theme = "dark";
  auto failed = save_settings_patch(state, patch);
  ASSERT_FALSE(failed);
  // The code differs between Wine (87) and Windows (5).
  EXPECT_NE(failed.error().message.find(" (os error "), std::string::npos)
      << failed.error().message;
  EXPECT_EQ(current_settings(state).theme, "dark");

  fs::remove_all(tmp.path() / "settings.json");
  ASSERT_TRUE(store_plugin_enabled(state, "p", false));
  auto stored = load_settings(tmp.path());
  EXPECT_EQ(stored.theme, "dark");
  EXPECT_EQ(stored.disabled_plugins, std::vector<std::string>{"p"});
}
