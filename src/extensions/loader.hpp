#pragma once
// Everything that extends a project beyond the built-in tools, gathered from
// the person's data folder, the enabled plugins and the project itself.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "extensions/mcp_files.hpp"
#include "extensions/skills.hpp"
#include "extensions/slash_commands.hpp"
#include "hooks/hooks_file.hpp"

namespace tarnix::extensions {

struct Extensions {
  std::vector<Skill> skills;                    // by name, one per name
  std::vector<hooks::HookRule> hooks;           // in source order
  std::vector<SlashCommand> commands;           // by name, one per name
  std::optional<std::string> error;             // the first problem met
  std::map<std::string, ServerConfig> servers;  // disabled ones included
};

// Puts the skills of `folder` into `skills` by name, replacing entries of
// the same name.
void add_skills(std::map<std::string, Skill>& skills, const std::filesystem::path& folder);

// Reads, in this order, the data folder's mcp.json, hooks.json and skills;
// each enabled plugin in name order (skills, commands, hooks, .mcp.json);
// the person's and the project's commands; the project's skills; and the
// project's MCP and hooks files, these only when `trusted_hash` equals their
// trust hash exactly. A later entry of the same name replaces an earlier
// one; hooks are appended. `project` comes from session::open_project_folder.
// Never fails: `error` holds the first configuration or hooks file that did
// not read.
Extensions load_extensions(const std::filesystem::path& data_dir,
                           const std::filesystem::path& project,
                           const std::vector<std::string>& disabled_plugins,
                           const std::optional<std::string>& trusted_hash);

}  // namespace tarnix::extensions
