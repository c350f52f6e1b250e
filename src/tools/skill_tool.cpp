#include "tools/skill_tool.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"
#include "tools/file_search.hpp"
#include "tools/text_files.hpp"

namespace tarnix::tools {

SkillToolResult skill_tool_result(const std::vector<session::Skill>& skills, std::string_view name,
                                  const std::optional<std::string>& file) {
  const auto skill = std::find_if(skills.begin(), skills.end(),
                                  [&](const session::Skill& s) { return s.name == name; });
  if (skill == skills.end()) return {fmt::format("There is no skill named '{}'.", name), false};

  auto folder = session::open_project_folder(platform::path_text(skill->dir));
  if (!folder) return {folder.error().message, false};
  // Only the folder that was listed is read: when its path now leads
  // elsewhere, or a link was planted on the way, the call reads nothing.
  auto anchor = platform::open_folder_no_links(skill->dir);
  if (*folder != skill->dir || !anchor) {
    return {fmt::format("The folder of the skill '{}' has changed since it was listed.", name),
            false};
  }

  const std::string display = file.value_or("SKILL.md");
  auto path = session::resolve_project_path(*folder, display);
  if (!path) return {path.error().message, false};

  // Opened beneath the listed folder without following a link, as the file
  // tools open project files.
  auto text = read_text_beneath(
      *anchor, platform::text_path(session::project_relative_path(*folder, *path)), display);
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
