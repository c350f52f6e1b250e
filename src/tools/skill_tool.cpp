#include "tools/skill_tool.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "session/project_paths.hpp"
#include "tools/file_search.hpp"
#include "tools/text_files.hpp"

namespace tarnix::tools {

SkillToolResult skill_tool_result(const std::vector<session::Skill>& skills, std::string_view name,
                                  const std::optional<std::string>& file) {
  const auto skill = std::find_if(skills.begin(), skills.end(),
                                  [&](const session::Skill& s) { return s.name == name; });
  if (skill == skills.end()) return {fmt::format("There is no skill named '{}'.", name), false};

  auto folder = session::open_project_folder(skill->dir.string());
  if (!folder) return {folder.error().message, false};

  const std::string display = file.value_or("SKILL.md");
  auto path = session::resolve_project_path(*folder, display);
  if (!path) return {path.error().message, false};

  // Opened beneath the skill folder, as the file tools open project files.
  auto text = read_project_text_file(*folder, *path, display);
  if (!text) return {text.error().message, false};

  std::string output(base::cut_chars(*text, kSkillTextChars));
  if (file) return {std::move(output), true};

  // A folder that cannot be listed still gives the instructions.
  auto files = glob_files(*folder, *folder, "**/*", kSkillFileLimit);
  const std::vector<std::string> paths = files ? std::move(*files) : std::vector<std::string>{};
  return {fmt::format("{}\n\n[Files of this skill, read them with the file argument: {}]", output,
                      fmt::join(paths, ", ")),
          true};
}

}  // namespace tarnix::tools
