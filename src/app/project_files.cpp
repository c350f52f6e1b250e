/*
 * Answers the composer's file completions in two stages. The handler opens the project folder,
 * then a walk lists files up to the walk limit and hands them to the ranking, which filters, sorts
 * and cuts them to the reply limit. The ranking sees only what the walk listed, so a match beyond
 * that limit cannot appear.
 */
#include "app/project_files.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "host/turn_setup.hpp"
#include "platform/unicode.hpp"
#include "session/project_paths.hpp"
#include "tools/file_search.hpp"

namespace tarnix::app {

std::vector<std::string> rank_project_files(const std::vector<std::string>& candidates,
                                            std::string_view query) {
  // Points into the caller's list, so sorting moves no strings; the list must outlive the sort.
  struct Kept {
    const std::string* path;
    bool name_starts;
  };
  const std::string wanted = lower_case(query);
  std::vector<Kept> kept;
  for (const std::string& path : candidates) {
    const std::string lowered = lower_case(path);
    // An empty query is found in every path, so the reply is then simply the shortest paths.
    if (lowered.find(wanted) == std::string::npos) continue;
    const std::size_t slash = lowered.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(lowered)
                                      : std::string_view(lowered).substr(slash + 1);
    // For "re", "src/reply.cpp" goes in the first group, while "core/x.cpp" only contains the text
    // and goes in the second.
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

namespace handlers {

// The walk runs as a blocking task on the pool that the tools' blocking work
// uses, so a large folder holds up neither this command's worker nor any
// other command.
Answer project_files(CommandContext& c) {
  auto folder = session::open_project_folder(c.args.text("project"));
  if (!folder) return reject(folder.error().message);
  auto pool = host::HostServices::shared_task_pool();
  auto walk = [folder = std::move(*folder), query = c.args.text("query"), pool]() -> Answer {
    auto listed = tools::glob_files(folder, folder, "**/*", kProjectFileWalkLimit, pool.get());
    if (!listed) return reject(listed.error().message);
    return JsonText::value(rank_project_files(*listed, query));
  };
  // Without a pool the walk runs on the calling thread.
  if (!pool) return walk();
  return answer_on_pool(c, *pool, std::move(walk));
}

}  // namespace handlers

}  // namespace tarnix::app
