#pragma once
// Skills: folders holding a SKILL.md that the model may ask to read. The
// file's front matter can give the skill a name and a description.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/skill.hpp"

namespace tarnix::extensions {

using session::kSkillDescriptionCharLimit;
using session::kSkillNameCharLimit;
using Skill = session::Skill;

struct FrontMatter {
  std::optional<std::string> name;
  std::optional<std::string> description;

  bool operator==(const FrontMatter&) const = default;
};

// The `name` and `description` of a `---` block at the start of `text`
// (after any U+FEFF), one `key: value` per line, quotes stripped from the
// ends of values. The block may run to the end of the text; other keys are
// ignored; a later line of one key replaces the earlier.
FrontMatter parse_front_matter(std::string_view text);

// The skill of one folder entry, from `entry`/SKILL.md read with
// read_small_file; nothing when that gives no text.
std::optional<Skill> read_skill(const std::filesystem::path& entry);

// The skills among the first entries of `folder`, sorted by name (byte
// order; equal names keep their listing order).
std::vector<Skill> list_skills(const std::filesystem::path& folder);

// list_skills for the project's `.tarnix/skills`, except that an entry is
// taken only when its SKILL.md resolves inside `project` (a folder from
// session::open_project_folder), so that a link cannot bring in a folder
// from elsewhere. None when `.tarnix/skills` does not resolve inside.
std::vector<Skill> list_project_skills(const std::filesystem::path& project);

// {"description", "dir", "name"}.
nlohmann::json write_skill(const Skill& skill);

}  // namespace tarnix::extensions
