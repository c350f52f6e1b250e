#pragma once
// Connecting one configured MCP server: the transport, the set-up handshake
// and the server's tool list, gathered page by page.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mcp/connection.hpp"
#include "mcp/mcp_tool.hpp"
#include "mcp/messages.hpp"  // initialize_params
#include "session/mcp_config.hpp"

namespace tarnix::mcp {

// Time limits of the set-up (the defaults are the program's; tests shorten
// them).
struct McpLimits {
  std::chrono::milliseconds initialize{std::chrono::seconds(60)};
  std::chrono::milliseconds tools_list{std::chrono::seconds(60)};  // each request
  // A server that never takes the notification would hold the set-up, and
  // every user of the project's servers behind it, for ever.
  std::chrono::milliseconds initialized_notification{std::chrono::seconds(60)};
};

// The most tools/list requests of one connection; after the last one the list
// is complete as gathered.
inline constexpr std::size_t kMaxToolListPages = 20;

struct ConnectedServer {
  std::shared_ptr<McpConnection> connection;
  std::vector<McpTool> tools;  // in the server's order, duplicates kept
};

// Reads one tools/list result into `tools`: every element of its `tools`
// array that is an object with a text `name`; others are skipped. Gives the
// next cursor (a text `nextCursor`, the empty text included), or nullopt.
std::optional<std::string> read_tool_page(const nlohmann::json& result, std::string_view server,
                                          std::vector<McpTool>& tools);

// Opens the server of `config` (over HTTP when it has a `url`, else as a
// program started in `project`), initialises it and lists its tools.
// Fails with the transport's or the request's text, unchanged; a connection
// that fails after it was opened is dropped (a stdio server is ended).
Result<ConnectedServer> connect_mcp_server(const std::filesystem::path& project,
                                           std::string_view server_name,
                                           const session::ServerConfig& config,
                                           const McpLimits& limits = {});

}  // namespace tarnix::mcp
