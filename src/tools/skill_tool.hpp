#pragma once
// The skill tool: a skill's instructions, or another file of its folder, as
// the text the model reads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/skill.hpp"

namespace tarnix::tools {

inline constexpr std::size_t kSkillTextChars = 60'000;  // characters kept of the file
inline constexpr std::size_t kSkillFileLimit = 50;      // paths in the file list

struct SkillToolResult {
  std::string output;
  bool ok = false;
  bool operator==(const SkillToolResult&) const = default;
};

// Reads `file` (SKILL.md when absent) inside the folder of the skill named
// exactly `name`, keeping its first kSkillTextChars characters. Without
// `file` the text is followed by a note listing the skill's files. Reads
// nothing outside the skill folder as it was listed (its `dir`, links
// resolved): when that path now runs through a link, the call fails with
// "The folder of the skill '{}' has changed since it was listed.". Every
// failure is an output with `ok` false.
SkillToolResult skill_tool_result(const std::vector<session::Skill>& skills, std::string_view name,
                                  const std::optional<std::string>& file);

}  // namespace tarnix::tools
