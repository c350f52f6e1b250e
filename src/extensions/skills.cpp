#include "extensions/skills.hpp"

#include <algorithm>
#include <system_error>

#include "base/utf8.hpp"
#include "extensions/small_file.hpp"
#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"

namespace fs = std::filesystem;

namespace tarnix::extensions {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Splits off the next line of `rest`: lines end at a line feed, and a
// carriage return before it is dropped.
std::string_view next_line(std::string_view& rest) {
  const size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  if (end == std::string_view::npos) {
    rest = {};
  } else {
    rest.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return line;
}

std::string_view strip_quotes(std::string_view value) {
  const size_t first = value.find_first_not_of("\"'");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of("\"'") - first + 1);
}

// The skill's folder is kept as the folder found now (links resolved), so
// that the skill tool reads there and nowhere a link planted later leads.
Skill make_skill(const fs::path& entry, std::string_view text) {
  FrontMatter front = parse_front_matter(text);
  std::string name = front.name && !front.name->empty() ? *front.name : file_name_text(entry);
  std::error_code ec;
  fs::path dir = fs::canonical(entry, ec);
  if (ec) dir = entry;
  return Skill{
      std::string(base::cut_chars(name, kSkillNameCharLimit)),
      std::string(base::cut_chars(front.description.value_or(""), kSkillDescriptionCharLimit)),
      std::move(dir)};
}

void sort_by_name(std::vector<Skill>& skills) {
  std::stable_sort(skills.begin(), skills.end(),
                   [](const Skill& a, const Skill& b) { return a.name < b.name; });
}

}  // namespace

FrontMatter parse_front_matter(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  FrontMatter out;
  if (base::trim(next_line(text)) != "---") return out;
  while (!text.empty()) {
    const std::string_view line = next_line(text);
    if (base::trim(line) == "---") break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = base::trim(line.substr(0, colon));
    const std::string value(strip_quotes(base::trim(line.substr(colon + 1))));
    if (key == "name") {
      out.name = value;
    } else if (key == "description") {
      out.description = value;
    }
  }
  return out;
}

std::optional<Skill> read_skill(const fs::path& entry) {
  auto text = read_small_file(entry / "SKILL.md");
  if (!text) return std::nullopt;
  return make_skill(entry, *text);
}

std::vector<Skill> list_skills(const fs::path& folder) {
  std::vector<Skill> out;
  for (const auto& entry : folder_entries(folder)) {
    if (auto skill = read_skill(entry)) out.push_back(std::move(*skill));
  }
  sort_by_name(out);
  return out;
}

std::vector<Skill> list_project_skills(const fs::path& project) {
  std::vector<Skill> out;
  auto folder = session::resolve_project_path(project, ".tarnix/skills");
  if (!folder) return out;
  for (const auto& entry : folder_entries(*folder)) {
    // The project reader takes `\` for a separator, so such a name would
    // reach some other file.
    if (entry.filename().native().find('\\') != std::string::npos) continue;
    // The project reader resolves every link on the way and refuses a file
    // outside the project; its limit is one byte wider than read_small_file's.
    auto text = session::read_small_project_file(project, platform::path_text(entry / "SKILL.md"));
    if (!text || text->size() >= kSmallFileLimit) continue;
    out.push_back(make_skill(entry, *text));
  }
  sort_by_name(out);
  return out;
}

nlohmann::json write_skill(const Skill& skill) {
  return nlohmann::json{{"description", skill.description},
                        {"dir", base::decode_lossy(platform::path_text(skill.dir))},
                        {"name", skill.name}};
}

}  // namespace tarnix::extensions
