/*
 * Connects the enabled servers in turn and gathers their tools, connections and statuses into one
 * shared set. Tools are split by model-facing name only after the last server, so a repeat is
 * caught across servers too.
 */
#include "mcp/connection_set.hpp"

#include <set>
#include <utility>

namespace tarnix::mcp {

OfferedMcpTools offered_mcp_tools(std::span<const McpTool> tools) {
  OfferedMcpTools split;
  std::set<std::string> names;
  for (const McpTool& tool : tools) {
    // The insert succeeds only for a name not seen before, so of two tools with the same name the
    // earlier is offered and the later hidden.
    if (names.insert(mcp_tool_name(tool)).second) {
      split.offered.push_back(tool);
    } else {
      split.hidden.push_back(tool);
    }
  }
  return split;
}

std::shared_ptr<const McpConnectionSet> connect_mcp_servers(
    const std::filesystem::path& project,
    const std::map<std::string, session::ServerConfig>& servers, const McpLimits& limits) {
  auto set = std::make_shared<McpConnectionSet>();
  std::vector<McpTool> all;
  // The map is ordered by name in byte order, as std::string compares.
  for (const auto& [name, config] : servers) {
    if (config.disabled) continue;
    auto connected = connect_mcp_server(project, name, config, limits);
    if (!connected) {
      set->statuses.push_back({name, {}, std::move(connected.error().message)});
      continue;
    }
    McpServerStatus status{name, {}, std::nullopt};
    // The names are copied before the tools are moved out below; the status therefore also lists
    // tools that end up hidden.
    for (const McpTool& tool : connected->tools) status.tools.push_back(tool.name);
    set->statuses.push_back(std::move(status));
    all.insert(all.end(), std::make_move_iterator(connected->tools.begin()),
               std::make_move_iterator(connected->tools.end()));
    set->connections.emplace(name, std::move(connected->connection));
  }
  OfferedMcpTools split = offered_mcp_tools(all);
  set->tools = std::move(split.offered);
  set->hidden_tools = std::move(split.hidden);
  return set;
}

}  // namespace tarnix::mcp
