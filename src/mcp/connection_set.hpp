#pragma once
// The MCP servers of one project, connected: the tools offered to the model,
// the live connections that tool calls use and one status per server.

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "extensions/mcp_files.hpp"
#include "mcp/connection.hpp"
#include "mcp/server_connection.hpp"
#include "session/mcp_config.hpp"

namespace tarnix::mcp {

using extensions::McpServerStatus;
using McpConnections = std::map<std::string, std::shared_ptr<McpConnection>>;

// Built whole, then only read; shared by reference counting, and its
// connections close when the last holder drops it.
struct McpConnectionSet {
  // The tools of every connected server, server after server, each in its
  // server's order; a tool whose model-facing name an earlier one already
  // has is left out (it could never be called, and a repeated name would
  // spoil every model request).
  std::vector<McpTool> tools;
  std::vector<McpServerStatus> statuses;  // one per enabled server, by name
  McpConnections connections;             // one per connected server
  // The tools left out of `tools` for a repeated model-facing name.
  std::vector<McpTool> hidden_tools;
};

struct OfferedMcpTools {
  std::vector<McpTool> offered;  // the first tool of every model-facing name
  std::vector<McpTool> hidden;   // the later ones, in list order
};

// Splits `tools` by model-facing name: the first of each name is offered.
OfferedMcpTools offered_mcp_tools(std::span<const McpTool> tools);

// Connects the enabled servers of `servers` one after another in name order,
// each stdio server working in `project`. Cannot fail as a whole: a server
// that fails has its text in its status, and the next one is tried.
std::shared_ptr<const McpConnectionSet> connect_mcp_servers(
    const std::filesystem::path& project,
    const std::map<std::string, session::ServerConfig>& servers, const McpLimits& limits = {});

}  // namespace tarnix::mcp
