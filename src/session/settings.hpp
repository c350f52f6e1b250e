#pragma once
// The person's settings: the record, its file form and its JSON forms, the
// permission mode, and the partial update the front end sends.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "json/node.hpp"
#include "session/account.hpp"

namespace tarnix::session {

// Permission mode, in declaration order.
enum class Mode { Ask, AcceptEdits, Plan, Auto };

inline constexpr std::array<std::string_view, 4> kModeNames = {"ask", "acceptEdits", "plan",
                                                               "auto"};

// The JSON name of a mode.
std::string_view mode_name(Mode mode);

// Reads a mode from its JSON name; any other value fails with the reader's
// error ("unknown variant `x`, expected one of ..." for an unknown name).
Result<Mode> parse_mode(const json::Node& node);

// Maximum number of entries kept in `recents`.
inline constexpr size_t kMaxRecents = 12;

struct Settings {
  std::string language;
  std::string theme;
  std::string model;
  Mode mode = Mode::Ask;
  std::vector<std::string> recents;  // newest first, at most kMaxRecents
  std::optional<Account> account;
  std::string device;
  std::map<std::string, std::string> trusted_mcp;  // project text -> trust hash
  bool sandbox = true;
  std::vector<std::string> disabled_plugins;  // in the order switched off, each once

  bool operator==(const Settings&) const = default;
};

// The settings file inside a data folder.
std::filesystem::path settings_file_path(const std::filesystem::path& data_dir);

// Reads the text of a settings file strictly: a duplicate key, a value of
// the wrong type, an unknown mode, an account missing a required field or
// trailing text fail. Unknown keys are ignored; missing keys take defaults.
Result<Settings> read_settings(std::string_view text);

// The settings stored in `data_dir`; a missing, unreadable or damaged file
// gives the defaults. Never fails and never touches the file.
Settings load_settings(const std::filesystem::path& data_dir);

// Every key in file order, pretty (two-space indent, no final line end).
std::string settings_file_text(const Settings& settings);

// Every key in file order, compact.
std::string settings_to_compact(const Settings& settings);

// Every key as a JSON value (keys ascending); `account` null when absent.
nlohmann::json settings_to_json(const Settings& settings);

// The settings stored in `data_dir`, read once for a change that writes
// them back. When settings.json is a file that does not read as settings, it
// is renamed to "settings.json.damaged-{unix milliseconds}" with mode 0600,
// so that nothing written later replaces what the person had; the defaults
// and the new path are given then. A missing file gives the defaults and no
// path. Errors are the operating system's texts.
struct StoredSettings {
  Settings settings;
  std::optional<std::filesystem::path> kept;  // where a damaged file was kept
};
Result<StoredSettings> read_settings_for_change(const std::filesystem::path& data_dir);

// read_settings_for_change for a writer that holds the settings in memory:
// only the path a damaged file was kept at, if one was.
Result<std::optional<std::filesystem::path>> keep_damaged_settings(
    const std::filesystem::path& data_dir);

// Creates the data folder when missing and replaces settings.json whole
// (temporary file beside it, flushed, renamed over it; mode 0600), with no
// look at what it held: for settings just read by read_settings_for_change.
// Errors are the operating system's texts.
Result<void> replace_settings_file(const std::filesystem::path& data_dir, const Settings& settings);

// As replace_settings_file, after keeping a damaged settings.json
// (keep_damaged_settings).
Result<void> write_settings_file(const std::filesystem::path& data_dir, const Settings& settings);

// The front end's partial update; an absent member leaves its setting alone.
struct SettingsPatch {
  std::optional<std::string> language;
  std::optional<std::string> theme;
  std::optional<std::string> model;
  std::optional<Mode> mode;
  std::optional<bool> sandbox;

  bool operator==(const SettingsPatch&) const = default;
};

// Reads a patch object: missing or null members stay absent, other keys are
// ignored, a wrong type or unknown mode fails the whole patch.
Result<SettingsPatch> read_settings_patch(const json::Node& node);

// In-memory changes, without locking or writing.
void apply_patch(Settings& settings, const SettingsPatch& patch);
// Moves `project` (a canonical folder path as text) to the front of
// `recents`, removing other copies and keeping at most kMaxRecents.
void add_recent(Settings& settings, const std::string& project);
// Removes every copy of `name` from `disabled_plugins`; appends it once when
// `enabled` is false.
void set_plugin_enabled(Settings& settings, const std::string& name, bool enabled);

// A new device tag: the first four hex digits of a random version-4 UUID.
std::string new_device_tag();

}  // namespace tarnix::session
