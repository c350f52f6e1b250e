#include "app/mcp_commands.hpp"

#include <exception>
#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/settings_commands.hpp"
#include "extensions/mcp_files.hpp"
#include "mcp/mcp_tool.hpp"
#include "session/project_paths.hpp"

namespace tarnix::app {

McpCache::Guard McpCache::lock() {
  std::unique_lock held(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(held, [&] { return serving_ == ticket; });
  return Guard(*this);
}

McpCache::Guard::~Guard() {
  {
    std::lock_guard held(cache_.mutex_);
    ++cache_.serving_;
  }
  cache_.turn_.notify_all();
}

std::string mcp_signature(const extensions::Extensions& extensions) {
  try {
    return extensions::write_server_map(extensions.servers);
  } catch (const std::exception&) {
    return {};
  }
}

std::shared_ptr<const mcp::McpConnectionSet> connect_project_mcp(
    App& app, std::string_view project, const extensions::Extensions& extensions,
    Reconnect reconnect) {
  std::string signature = mcp_signature(extensions);
  McpCache::Guard guard = app.mcp_cache.lock();
  auto& table = guard.table();
  const std::string key(project);
  auto it = table.find(key);
  if (reconnect == Reconnect::No && it != table.end() && it->second.signature == signature) {
    return it->second.set;
  }
  // The old set goes first, so its servers end (unless a turn still holds
  // it) before the new ones start; a build that ends half-way leaves no entry.
  if (it != table.end()) table.erase(it);
  auto folder = session::open_project_folder(project);
  const std::filesystem::path where = folder ? *folder : app.data_dir();
  auto set = mcp::connect_mcp_servers(where, extensions.servers, app.mcp_cache.limits);
  table.emplace(key, McpCacheEntry{std::move(signature), set});
  return set;
}

nlohmann::json server_statuses_to_json(const mcp::McpConnectionSet& set) {
  nlohmann::json servers = nlohmann::json::array();
  for (const auto& status : set.statuses) {
    nlohmann::json written = extensions::write_server_status(status);
    nlohmann::json not_offered = nlohmann::json::array();
    for (const mcp::McpTool& hidden : set.hidden_tools) {
      if (hidden.server != status.name) continue;
      const std::string name = mcp::mcp_tool_name(hidden);
      std::string reason =
          fmt::format("Not offered to the model: another tool has its name {}.", name);
      for (const mcp::McpTool& offered : set.tools) {
        if (mcp::mcp_tool_name(offered) != name) continue;
        reason = fmt::format("Not offered to the model: the tool {} of {} already has its name {}.",
                             offered.name, offered.server, name);
        break;
      }
      not_offered.push_back({{"name", hidden.name}, {"reason", std::move(reason)}});
    }
    written["notOffered"] = std::move(not_offered);
    servers.push_back(std::move(written));
  }
  return servers;
}

namespace handlers {

// Connects the project's servers anew and lists each one's tools or error.
// The build may wait on a slow server, and behind the builds of other
// projects, for as long as the servers' time limits: it waits on a thread of
// its own, so that no worker of the task pool is held meanwhile.
Answer mcp_status(CommandContext& c) {
  return answer_on_own_thread(c, [app = c.app_share, project = c.args.text("project")]() -> Answer {
    auto loaded = load_project_extensions(*app, project);
    if (!loaded) return reject(loaded.error().message);
    auto set = connect_project_mcp(*app, project, loaded->extensions, Reconnect::Yes);
    nlohmann::json error = nullptr;
    if (loaded->extensions.error) error = *loaded->extensions.error;
    return JsonText::value(
        {{"error", std::move(error)}, {"servers", server_statuses_to_json(*set)}});
  });
}

}  // namespace handlers

}  // namespace tarnix::app
