#pragma once
// A skill of a project: a folder with a SKILL.md that the model may read.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tarnix::session {

inline constexpr std::size_t kSkillNameCharLimit = 60;          // characters
inline constexpr std::size_t kSkillDescriptionCharLimit = 300;  // characters

struct Skill {
  std::string name;           // at most kSkillNameCharLimit characters, any case
  std::string description;    // at most kSkillDescriptionCharLimit characters, possibly empty
  std::filesystem::path dir;  // the skill's folder, links resolved when it was listed

  bool operator==(const Skill&) const = default;
};

}  // namespace tarnix::session
