#include "app/project_files.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "session/project_paths.hpp"
#include "tools/file_search.hpp"

namespace tarnix::app {

std::vector<std::string> rank_project_files(const std::vector<std::string>& candidates,
                                            std::string_view query) {
  struct Kept {
    const std::string* path;
    bool name_starts;
  };
  const std::string wanted = lower_case(query);
  std::vector<Kept> kept;
  for (const std::string& path : candidates) {
    const std::string lowered = lower_case(path);
    if (lowered.find(wanted) == std::string::npos) continue;
    const std::size_t slash = lowered.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(lowered)
                                      : std::string_view(lowered).substr(slash + 1);
    kept.push_back({&path, name.starts_with(wanted)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.name_starts != b.name_starts) return a.name_starts;
    return a.path->size() < b.path->size();
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kept.size() && i < kProjectFileReplyLimit; ++i) {
    out.push_back(*kept[i].path);
  }
  return out;
}

namespace {

// The walk runs on the command's own task, a worker of the pool kept for
// blocking work, so a large folder holds up no other command.
Answer project_files(CommandContext& c) {
  auto folder = session::open_project_folder(c.args.text("project"));
  if (!folder) return reject(folder.error().message);
  auto listed = tools::glob_files(*folder, *folder, "**/*", kProjectFileWalkLimit);
  if (!listed) return reject(listed.error().message);
  return JsonText::value(rank_project_files(*listed, c.args.text("query")));
}

}  // namespace

void add_project_file_handlers(HandlerTable& table) {
  table.emplace("project_files", project_files);
}

}  // namespace tarnix::app
