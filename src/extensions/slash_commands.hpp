#pragma once
// Slash commands: Markdown files the person sends by typing `/name`. They
// come from the person's commands folder, from plugins and from the
// project's `.tarnix/commands`.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnix::extensions {

inline constexpr std::size_t kCommandNameByteLimit = 40;
inline constexpr std::size_t kCommandDescriptionCharLimit = 120;

struct SlashCommand {
  std::string name;         // 1 to kCommandNameByteLimit of a-z, 0-9, - and _
  std::string description;  // at most kCommandDescriptionCharLimit characters, possibly empty
  std::string body;         // the whole source text

  bool operator==(const SlashCommand&) const = default;
};

// A slash command named `name` with `text` as its body, or nothing for a
// name that is not 1 to kCommandNameByteLimit ASCII letters, digits, `-` and `_`.
std::optional<SlashCommand> make_command_entry(std::string_view name, std::string_view text);

// The command of one entry of the person's or a plugin's commands folder:
// the entry must end in exactly `.md` and read with read_small_file; the
// name is the file name without that extension. Nothing otherwise.
std::optional<SlashCommand> read_command_file(const std::filesystem::path& entry);

// read_command_file over the first folder entries, in listing order (so of
// two commands of one name the later should win). An unreadable folder
// gives none.
std::vector<SlashCommand> read_command_folder(const std::filesystem::path& folder);

// The person's commands from `user_commands`, each replaced by a project
// command of the same name from `.tarnix/commands` inside `project` (a
// folder from session::open_project_folder); one per name, in byte order of
// the names. Project files are read only where they resolve inside the
// project.
std::vector<SlashCommand> load_command_files(const std::filesystem::path& project,
                                             const std::filesystem::path& user_commands);

// {"body", "description", "name"}.
nlohmann::json write_slash_command(const SlashCommand& command);

}  // namespace tarnix::extensions
