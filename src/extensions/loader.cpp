/*
 * Merges extensions from the data folder, the enabled plugins and the project into one result.
 * Loading order is the precedence rule: servers, skills and commands are keyed by name, so a later
 * source replaces an earlier one, while hooks from all sources add up. A file that cannot be
 * parsed does not stop the loading; its error is noted and the next source follows.
 */
#include "extensions/loader.hpp"

#include "extensions/plugins.hpp"
#include "extensions/small_file.hpp"

namespace fs = std::filesystem;

namespace tarnix::extensions {

namespace {

// Collects the entries while sources are read. The maps keep one entry per name and give skills
// and commands out in name order.
class Gathered {
 public:
  // The first error is kept; later ones are dropped.
  void note(std::string text) {
    if (!error_) error_ = std::move(text);
  }

  void add_servers(std::map<std::string, ServerConfig> servers) {
    // A server "db" from mcp.json is replaced when a plugin read later also defines "db".
    for (auto& [name, server] : servers) servers_.insert_or_assign(name, std::move(server));
  }
  void add_hooks(const std::vector<hooks::HookRule>& rules) {
    // Appended in loading order, and equal rules are kept twice.
    hooks_.insert(hooks_.end(), rules.begin(), rules.end());
  }
  void add_command(SlashCommand command) {
    // std::move only casts here; the map takes its key from the name before the command's contents
    // are moved.
    commands_.insert_or_assign(command.name, std::move(command));
  }
  std::map<std::string, Skill>& skills() { return skills_; }

  // A configuration text; `prefix` goes in front of its error.
  void read_config(const std::string& text, const std::string& prefix) {
    auto config = session::read_config_file(text);
    // A text that fails to parse adds no servers at all, only its error.
    if (!config) return note(prefix + invalid_config_message(config.error().message));
    add_servers(std::move(config->mcp_servers));
  }
  void read_hooks(const std::string& text, const std::string& prefix) {
    auto rules = hooks::read_hooks_file(text);
    if (!rules) return note(prefix + rules.error().message);
    add_hooks(*rules);
  }

  // Moves the contents out, so it is called once, after the last source.
  Extensions take() {
    Extensions out;
    for (auto& [name, skill] : skills_) out.skills.push_back(std::move(skill));
    out.hooks = std::move(hooks_);
    for (auto& [name, command] : commands_) out.commands.push_back(std::move(command));
    out.error = std::move(error_);
    out.servers = std::move(servers_);
    return out;
  }

 private:
  std::map<std::string, Skill> skills_;
  std::vector<hooks::HookRule> hooks_;
  std::map<std::string, SlashCommand> commands_;
  std::optional<std::string> error_;
  std::map<std::string, ServerConfig> servers_;
};

void add_plugin(Gathered& gathered, const Plugin& plugin) {
  add_skills(gathered.skills(), plugin.dir / "skills");
  for (auto& command : read_command_folder(plugin.dir / "commands")) {
    gathered.add_command(std::move(command));
  }
  const std::string root = plugin_root_text(plugin.dir);
  // Tells the person which plugin an error belongs to: a plugin named "lint" gives "lint: " and
  // the message.
  const std::string prefix = plugin.name + ": ";
  if (auto text = find_hooks_file(plugin.dir)) {
    // The plugin's root is filled into the raw text, so this has to happen before parsing.
    gathered.read_hooks(expand_plugin_root(root, *text), prefix);
  }
  if (auto text = read_small_file(plugin.dir / ".mcp.json")) {
    gathered.read_config(expand_plugin_root(root, *text), prefix);
  }
}

}  // namespace

void add_skills(std::map<std::string, Skill>& skills, const fs::path& folder) {
  for (auto& skill : list_skills(folder)) skills.insert_or_assign(skill.name, std::move(skill));
}

Extensions load_extensions(const fs::path& data_dir, const fs::path& project,
                           const std::vector<std::string>& disabled_plugins,
                           const std::optional<std::string>& trusted_hash) {
  Gathered gathered;

  if (auto text = read_small_file(data_dir / "mcp.json")) gathered.read_config(*text, "");
  if (auto text = read_small_file(data_dir / "hooks.json")) gathered.read_hooks(*text, "");
  add_skills(gathered.skills(), data_dir / "skills");

  for (const auto& plugin : list_plugins(data_dir, disabled_plugins)) {
    // Listed plugins can be disabled; those add nothing, not even an error.
    if (plugin.enabled) add_plugin(gathered, plugin);
  }

  // Runs after the plugins, so these commands replace a plugin's command of the same name.
  for (auto& command : load_command_files(project, data_dir / "commands")) {
    gathered.add_command(std::move(command));
  }
  // Only skills whose files resolve inside the project.
  for (auto& skill : list_project_skills(project)) {
    gathered.skills().insert_or_assign(skill.name, std::move(skill));
  }

  // The project's servers and hooks count only when a hash was passed in and equals the hash of
  // this very load. Without a match its error is left out as well.
  if (auto config = load_project_config(project);
      config && trusted_hash && *trusted_hash == config->hash) {
    gathered.add_servers(std::move(config->configs));
    gathered.add_hooks(config->hooks);
    // Noted last, so it shows only when no earlier source had an error.
    if (config->error) gathered.note(*config->error);
  }
  return gathered.take();
}

}  // namespace tarnix::extensions
