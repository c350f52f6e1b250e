#include "extensions/slash_commands.hpp"

#include <map>
#include <string>

#include "base/utf8.hpp"
#include "extensions/small_file.hpp"

namespace fs = std::filesystem;

namespace tarnix::extensions {

std::optional<SlashCommand> read_command_file(const fs::path& entry) {
  const fs::path name = entry.filename();
  if (name.extension() != ".md") return std::nullopt;
  // The person's command files are held to the same size rule as the
  // project's, so that one file loads from either folder or from neither,
  // and one huge file cannot be pulled into memory on every load.
  auto text = read_utf8_file(entry, session::kSmallProjectFileLimit);
  if (!text) return std::nullopt;
  return session::make_command_entry(base::decode_lossy(name.stem().native()), *text);
}

std::vector<SlashCommand> read_command_folder(const fs::path& folder) {
  std::vector<SlashCommand> out;
  for (const auto& entry : folder_entries(folder)) {
    if (auto command = read_command_file(entry)) out.push_back(std::move(*command));
  }
  return out;
}

std::vector<SlashCommand> load_command_files(const fs::path& project,
                                             const fs::path& user_commands) {
  std::map<std::string, SlashCommand> by_name;
  for (auto& command : read_command_folder(user_commands)) {
    by_name.insert_or_assign(command.name, std::move(command));
  }

  if (auto folder = session::resolve_project_path(project, ".tarnix/commands")) {
    for (const auto& entry : folder_entries(*folder)) {
      const std::string name = file_name_text(entry);
      if (name.size() <= 2 || !name.ends_with(".md")) continue;
      auto text = session::read_small_project_file(project, ".tarnix/commands/" + name);
      if (!text) continue;
      if (auto command = session::make_command_entry(
              std::string_view(name).substr(0, name.size() - 3), *text)) {
        by_name.insert_or_assign(command->name, std::move(*command));
      }
    }
  }

  std::vector<SlashCommand> out;
  out.reserve(by_name.size());
  for (auto& [name, command] : by_name) out.push_back(std::move(command));
  return out;
}

nlohmann::json write_slash_command(const SlashCommand& command) {
  return nlohmann::json{
      {"body", command.body}, {"description", command.description}, {"name", command.name}};
}

}  // namespace tarnix::extensions
