#include "session/settings.hpp"

#include <algorithm>
#include <utility>

#include "base/clock.hpp"
#include "json/fields.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "platform/system_rules.hpp"

namespace tarnix::session {

namespace fs = std::filesystem;

namespace {

void write_settings(json::Writer& w, const Settings& s) {
  w.begin_object();
  w.key("language").string(s.language);
  w.key("theme").string(s.theme);
  w.key("model").string(s.model);
  w.key("mode").string(mode_name(s.mode));
  w.key("recents").begin_array();
  for (const auto& r : s.recents) w.string(r);
  w.end_array();
  w.key("account");
  if (s.account) {
    write_account(w, *s.account);
  } else {
    w.null();
  }
  w.key("device").string(s.device);
  w.key("trustedMcp").begin_object();
  for (const auto& [project, hash] : s.trusted_mcp) w.key(project).string(hash);
  w.end_object();
  w.key("sandbox").boolean(s.sandbox);
  w.key("disabledPlugins").begin_array();
  for (const auto& p : s.disabled_plugins) w.string(p);
  w.end_array();
  w.end_object();
}

}  // namespace

std::string_view mode_name(Mode mode) {
  return kModeNames[static_cast<size_t>(mode)];
}

Result<Mode> parse_mode(const json::Node& node) {
  return static_cast<Mode>(TRY(json::read_variant(node, kModeNames)));
}

fs::path settings_file_path(const fs::path& data_dir) {
  return data_dir / "settings.json";
}

Result<Settings> read_settings(std::string_view text) {
  auto root = TRY(json::parse(text));
  auto f = TRY(json::Fields::of(root, "struct Settings"));
  Settings s;
  TRY(json::read_fields(
      f, json::optional_field("language", s.language), json::optional_field("theme", s.theme),
      json::optional_field("model", s.model), json::optional_field("mode", s.mode, parse_mode),
      json::optional_field("recents", s.recents),
      json::optional_field("account", s.account, json::or_null(read_account_record)),
      json::optional_field("device", s.device), json::optional_field("trustedMcp", s.trusted_mcp),
      json::optional_field("sandbox", s.sandbox),
      json::optional_field("disabledPlugins", s.disabled_plugins)));
  return s;
}

Settings load_settings(const fs::path& data_dir) {
  auto text = platform::read_file(settings_file_path(data_dir));
  if (!text) return Settings{};
  auto settings = read_settings(*text);
  return settings ? std::move(*settings) : Settings{};
}

std::string settings_file_text(const Settings& settings) {
  json::Writer w(2);
  write_settings(w, settings);
  return w.take();
}

std::string settings_to_compact(const Settings& settings) {
  json::Writer w;
  write_settings(w, settings);
  return w.take();
}

nlohmann::json settings_to_json(const Settings& s) {
  nlohmann::json trusted = nlohmann::json::object();
  for (const auto& [project, hash] : s.trusted_mcp) trusted[project] = hash;
  return nlohmann::json{
      {"language", s.language},
      {"theme", s.theme},
      {"model", s.model},
      {"mode", mode_name(s.mode)},
      {"recents", s.recents},
      {"account", s.account ? account_to_json(*s.account) : nlohmann::json(nullptr)},
      {"device", s.device},
      {"trustedMcp", std::move(trusted)},
      {"sandbox", s.sandbox},
      {"disabledPlugins", s.disabled_plugins},
  };
}

Result<StoredSettings> read_settings_for_change(const fs::path& data_dir) {
  const fs::path file = settings_file_path(data_dir);
  std::error_code ec;
  // Only a file is kept: anything else in its place makes the write fail.
  if (!fs::is_regular_file(fs::status(file, ec))) return StoredSettings{};
  if (auto text = platform::read_file(file)) {
    if (auto settings = read_settings(*text)) return StoredSettings{std::move(*settings), {}};
  }
  fs::path kept = file;
  kept += platform::text_path(".damaged-" + std::to_string(base::now_ms()));
  fs::rename(file, kept, ec);
  if (ec) return fail(platform::error_code_text(ec));
  // A link keeps its target's mode: only the file itself is changed.
  if (!fs::is_symlink(fs::symlink_status(kept, ec))) {
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  return StoredSettings{Settings{}, std::move(kept)};
}

Result<std::optional<fs::path>> keep_damaged_settings(const fs::path& data_dir) {
  auto stored = TRY(read_settings_for_change(data_dir));
  return std::move(stored.kept);
}

Result<void> replace_settings_file(const fs::path& data_dir, const Settings& settings) {
  TRY(platform::create_private_dir(data_dir));
  return platform::write_file_atomic(settings_file_path(data_dir), settings_file_text(settings),
                                     0600);
}

Result<void> write_settings_file(const fs::path& data_dir, const Settings& settings) {
  TRY(platform::create_private_dir(data_dir));
  TRY(keep_damaged_settings(data_dir));
  return replace_settings_file(data_dir, settings);
}

Result<SettingsPatch> read_settings_patch(const json::Node& node) {
  auto f = TRY(json::Fields::of(node, "struct SettingsPatch"));
  SettingsPatch p;
  TRY(json::read_fields(f, json::optional_field("language", p.language),
                        json::optional_field("theme", p.theme),
                        json::optional_field("model", p.model),
                        json::optional_field("mode", p.mode, json::or_null(parse_mode)),
                        json::optional_field("sandbox", p.sandbox)));
  return p;
}

void apply_patch(Settings& settings, const SettingsPatch& patch) {
  if (patch.language) settings.language = *patch.language;
  if (patch.theme) settings.theme = *patch.theme;
  if (patch.model) settings.model = *patch.model;
  if (patch.mode) settings.mode = *patch.mode;
  if (patch.sandbox) settings.sandbox = *patch.sandbox;
}

void add_recent(Settings& settings, const std::string& project) {
  auto& recents = settings.recents;
  std::erase(recents, project);
  recents.insert(recents.begin(), project);
  if (recents.size() > kMaxRecents) recents.resize(kMaxRecents);
}

void set_plugin_enabled(Settings& settings, const std::string& name, bool enabled) {
  std::erase(settings.disabled_plugins, name);
  if (!enabled) settings.disabled_plugins.push_back(name);
}

std::string new_device_tag() {
  return platform::uuid_v4_hex().substr(0, 4);
}

}  // namespace tarnix::session
