/*
 * Turns Markdown files into slash commands and merges the person's with the project's. Both routes
 * end in make_command_entry, which checks the name, picks a description and keeps the whole text
 * as the body. load_command_files fills one map keyed by the lowered name, the person's folder
 * first, so that a project command replaces one of the same name. Files that cannot be read or
 * have a refused name are skipped without a message.
 */
#include "extensions/slash_commands.hpp"

#include <map>
#include <string>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "extensions/small_file.hpp"
#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"

namespace fs = std::filesystem;

namespace tarnix::extensions {
namespace {

using base::ascii_lowered;
using base::is_ascii_digit;
using base::is_ascii_letter;

}  // namespace

// The check takes capitals and the result is lowered, so "Deploy" and "deploy" give the same
// command name.
std::optional<SlashCommand> make_command_entry(std::string_view name, std::string_view text) {
  if (name.empty() || name.size() > kCommandNameByteLimit) return std::nullopt;
  for (char c : name) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return std::nullopt;
  }
  std::string description;
  size_t start = 0;
  // The bound includes text.size() so that a last line without "\n" is still looked at; `start`
  // then becomes size + 1 and ends the loop. Empty text gives one empty line and thus an empty
  // description.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    // A line of nothing but "#" makes the search return npos, which min cuts to the line's length,
    // leaving it empty and skipped. "## Run tests" becomes "Run tests" after the trim.
    line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
    line = base::trim(line);
    if (!line.empty() && line != "---") {
      description = base::cut_chars(line, kCommandDescriptionCharLimit);
      break;
    }
    start = end + 1;
  }
  return SlashCommand{ascii_lowered(name), std::move(description), std::string(text)};
}

std::optional<SlashCommand> read_command_file(const fs::path& entry) {
  const fs::path name = entry.filename();
  // A file named just ".md" has no extension by the rules of std::filesystem, so it stops here.
  if (name.extension() != ".md") return std::nullopt;
  // The person's command files are held to the same size rule as the
  // project's, so that one file loads from either folder or from neither,
  // and one huge file cannot be pulled into memory on every load.
  auto text = read_utf8_file(entry, session::kSmallProjectFileLimit);
  if (!text) return std::nullopt;
  // Only the last extension goes: "release.notes.md" gives "release.notes", which is refused for
  // its dot.
  return make_command_entry(base::decode_lossy(platform::path_text(name.stem())), *text);
}

std::vector<SlashCommand> read_command_folder(const fs::path& folder) {
  std::vector<SlashCommand> out;
  // The listing limit counts entries of any kind, so files that are not commands use up places
  // too.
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
      // Cuts the three bytes of ".md". A file named just ".md" leaves an empty name, which
      // make_command_entry refuses.
      if (auto command =
              make_command_entry(std::string_view(name).substr(0, name.size() - 3), *text)) {
        // Keyed by the lowered name, so project files "A.md" and "a.md" also share one place and
        // the later listed stays.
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
