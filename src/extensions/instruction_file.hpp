#pragma once
// The project's instruction file, whose text goes into every turn's system
// prompt.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnix::extensions {

inline constexpr std::size_t kInstructionCharLimit = 40'000;

struct InstructionFile {
  std::string name;  // TARNIX.md, AGENTS.md or CLAUDE.md
  std::string text;  // at most kInstructionCharLimit characters

  bool operator==(const InstructionFile&) const = default;
};

// The first of TARNIX.md, AGENTS.md and CLAUDE.md in the project folder
// that reads as a small project file (an empty one counts), its text cut to
// kInstructionCharLimit characters; nothing when none does. `project` comes
// from session::open_project_folder.
std::optional<InstructionFile> read_instruction_file(const std::filesystem::path& project);

}  // namespace tarnix::extensions
