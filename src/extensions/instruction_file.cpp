/*
 * Tries three names in a fixed order and stops at the first readable file, so a TARNIX.md hides
 * the other two; texts are not merged.
 */
#include "extensions/instruction_file.hpp"

#include <string_view>

#include "base/utf8.hpp"
#include "session/project_paths.hpp"

namespace tarnix::extensions {

std::optional<InstructionFile> read_instruction_file(const std::filesystem::path& project) {
  for (std::string_view name : {"TARNIX.md", "AGENTS.md", "CLAUDE.md"}) {
    if (auto text = session::read_small_project_file(project, name)) {
      return InstructionFile{std::string(name),
                             std::string(base::cut_chars(*text, kInstructionCharLimit))};
    }
  }
  return std::nullopt;
}

}  // namespace tarnix::extensions
