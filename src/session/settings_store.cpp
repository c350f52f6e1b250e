/*
 * Funnels the changes to the in-memory settings through one routine that locks them, edits them,
 * writes the file and hands back a copy. The named updates are small lambdas passed to it, so they
 * share its lock, its write and its errors. Reading takes a separate path that puts defaults in
 * place of a failed read.
 */
#include "session/settings_store.hpp"

#include <algorithm>

namespace tarnix::session {

Settings current_settings(const SettingsState& state) {
  return state.settings.read_or(Settings{});
}

std::filesystem::path sessions_dir(const std::filesystem::path& data_dir) {
  return data_dir / "sessions";
}

Result<Settings> update_settings(SettingsState& state,
                                 const std::function<void(Settings&)>& change) {
  auto guard = TRY(state.settings.lock());
  change(*guard);
  // Sets a damaged settings.json aside before replacing it, so a change made from memory does not
  // destroy what the disk held.
  TRY(write_settings_file(state.data_dir, *guard));
  // Copied while the guard is still held, so the caller gets the state just written.
  return *guard;
}

Result<Settings> save_settings_patch(SettingsState& state, const SettingsPatch& patch) {
  return update_settings(state, [&](Settings& s) { apply_patch(s, patch); });
}

Result<Settings> record_recent_project(SettingsState& state, const std::string& project) {
  return update_settings(state, [&](Settings& s) { add_recent(s, project); });
}

Result<Settings> store_mcp_trust(SettingsState& state, const std::string& project,
                                 const std::string& hash) {
  // Inserts the project or overwrites its earlier hash, so a project has one hash at a time.
  return update_settings(state, [&](Settings& s) { s.trusted_mcp[project] = hash; });
}

Result<Settings> store_plugin_enabled(SettingsState& state, const std::string& name, bool enabled) {
  return update_settings(state, [&](Settings& s) { set_plugin_enabled(s, name, enabled); });
}

Result<Settings> forget_disabled_plugin(SettingsState& state, const std::string& name) {
  return update_settings(state, [&](Settings& s) { std::erase(s.disabled_plugins, name); });
}

Result<Settings> save_account(SettingsState& state, const Account& account) {
  return update_settings(state, [&](Settings& s) { s.account = account; });
}

Result<Settings> save_device_tag(SettingsState& state, const std::string& tag) {
  return update_settings(state, [&](Settings& s) { s.device = tag; });
}

Result<Settings> remove_account(SettingsState& state) {
  return update_settings(state, [](Settings& s) { s.account.reset(); });
}

}  // namespace tarnix::session
