#pragma once
// Plugins: folders in the data folder's `plugins` that bundle slash
// commands, skills, hooks and MCP servers; how they are described, named,
// installed and removed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "json/writer.hpp"

namespace tarnix::extensions {

inline constexpr std::size_t kPluginDescriptionCharLimit = 300;
inline constexpr std::size_t kPluginVersionCharLimit = 20;
inline constexpr std::size_t kPluginFolderNameCharLimit = 60;
// How much an install from a folder may copy.
inline constexpr std::uintmax_t kPluginCopyBudget = 20'971'520;

struct Plugin {
  std::string name;         // the plugin's folder name
  std::string description;  // from the manifest, at most kPluginDescriptionCharLimit characters
  std::string version;      // from the manifest, at most kPluginVersionCharLimit characters
  std::filesystem::path dir;
  std::vector<std::string> parts;  // of "commands", "skills", "hooks", "mcp", in that order
  bool enabled = true;

  bool operator==(const Plugin&) const = default;
};

// The folder holding the installed plugins.
std::filesystem::path plugins_dir(const std::filesystem::path& data_dir);

// The installed plugins, ordered by name; plugins named (exactly) in
// `disabled` are listed with `enabled` false. Entries whose name begins with
// "." (the staging folders of installs) are not plugins.
std::vector<Plugin> list_plugins(const std::filesystem::path& data_dir,
                                 const std::vector<std::string>& disabled);

// The plugin in `folder`, or nothing when the folder has none of the parts
// that Plugin::parts names.
std::optional<Plugin> read_plugin_info(const std::filesystem::path& folder,
                                       const std::vector<std::string>& disabled);

// The first readable of tarnix-plugin.json, .tarnix-plugin/plugin.json and
// .claude-plugin/plugin.json, parsed; null when none reads or the first one
// that reads is not valid JSON.
nlohmann::json read_plugin_manifest(const std::filesystem::path& folder);

// The text of `hooks.json`, else of `hooks/hooks.json`.
std::optional<std::string> find_hooks_file(const std::filesystem::path& folder);

// The plugin folder's path as the text that stands for ${PLUGIN_ROOT}:
// separators written as `/`.
std::string plugin_root_text(const std::filesystem::path& folder);

// `text` with every ${PLUGIN_ROOT}, then every ${CLAUDE_PLUGIN_ROOT},
// replaced by `root`. The files these stand in are JSON and the root lands
// inside their strings, so it goes in escaped as a JSON string's content
// (which changes nothing for a path without `"`, `\` or control characters).
std::string expand_plugin_root(std::string_view root, std::string_view text);

// The folder name for a plugin name: ASCII letters lower-cased, digits and
// `_` kept, every other character `-`; `-` trimmed from both ends; the first
// kPluginFolderNameCharLimit characters. "That plugin has no usable name." when nothing is left.
Result<std::string> plugin_slug(std::string_view name);
Result<std::string> plugin_folder_name(std::string_view name);

// Copies the tree `source` into `target` (created with its parents), leaving
// out links (on Windows junctions too), folders named `.git` and anything
// that is neither a folder nor a regular file. `budget` is the byte count left for the whole tree;
// a file larger than what is left ends the copy with "That folder is too large to be a plugin.".
// Other failures give the system's text; what was copied stays.
Result<void> copy_plugin_folder(const std::filesystem::path& source,
                                const std::filesystem::path& target, std::uintmax_t budget);

// Clears the read-only state (platform::clear_read_only) of `folder` and of
// everything below it so that it can be deleted; no link is followed.
// Failures are ignored.
void clear_read_only(const std::filesystem::path& folder);

// Deletes the installed plugin `name` with everything in it, read-only files
// included; a link inside it is removed, never followed. Only a name that
// is already its own folder name and that an entry of the plugins folder
// carries byte for byte is removed: otherwise "Unknown plugin.".
Result<void> remove_plugin(const std::filesystem::path& data_dir, std::string_view name);

// Installs a plugin from `source` (trimmed): an address beginning with
// `https://` is cloned with git, an existing folder is copied within
// kPluginCopyBudget. The plugin arrives in a staging folder of the plugins
// folder, is named by its manifest (else by the source's last part), checked
// and then moved to its folder name. Gives the installed plugin, enabled.
Result<Plugin> install_plugin(const std::filesystem::path& data_dir, std::string_view source);

// {"name", "description", "version", "dir", "enabled", "parts"}, in this order.
void write_plugin(json::Writer& out, const Plugin& plugin);
// write_plugin as compact text.
std::string plugin_info_to_json(const Plugin& plugin);

}  // namespace tarnix::extensions
