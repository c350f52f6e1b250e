#pragma once
// The settings of a running program: the data folder and the in-memory
// settings behind the settings lock. Every change is made under the lock
// and written to settings.json before the lock is released, so the file
// always holds the last successfully written state of memory.

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "session/account.hpp"
#include "session/settings.hpp"

namespace tarnix::session {

struct SettingsState {
  SettingsState(std::filesystem::path dir, Settings initial)
      : data_dir(std::move(dir)), settings(std::move(initial)) {}

  const std::filesystem::path data_dir;  // absolute
  base::Guarded<Settings> settings;
};

// A copy of the in-memory settings; the defaults when the lock is poisoned.
Settings current_settings(const SettingsState& state);

// The sessions folder inside a data folder; not created here.
std::filesystem::path sessions_dir(const std::filesystem::path& data_dir);

// Takes the settings lock, applies `change`, writes the file while still
// holding the lock and returns a copy of the changed settings. A poisoned
// lock refuses with "poisoned lock: another task failed inside" and changes
// nothing. On a write failure the change stays in memory (the next
// successful write stores it) and the write's error is returned.
Result<Settings> update_settings(SettingsState& state,
                                 const std::function<void(Settings&)>& change);

// The updates, one per trigger.
Result<Settings> save_settings_patch(SettingsState& state, const SettingsPatch& patch);
// `project` is the canonical folder path as text.
Result<Settings> record_recent_project(SettingsState& state, const std::string& project);
Result<Settings> store_mcp_trust(SettingsState& state, const std::string& project,
                                 const std::string& hash);
Result<Settings> store_plugin_enabled(SettingsState& state, const std::string& name, bool enabled);
// After a plugin was removed: drops every entry of it from the disabled list.
Result<Settings> forget_disabled_plugin(SettingsState& state, const std::string& name);
Result<Settings> save_account(SettingsState& state, const Account& account);
Result<Settings> save_device_tag(SettingsState& state, const std::string& tag);
// Sign-out: the account becomes absent; the device tag is kept.
Result<Settings> remove_account(SettingsState& state);

}  // namespace tarnix::session
