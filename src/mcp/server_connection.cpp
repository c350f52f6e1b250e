/*
 * Turns one server's configuration into an open connection and its tool list. The steps run
 * strictly in turn: transport, `initialize`, the initialized notification, then the tools/list
 * requests. read_tool_page appends to one vector across the pages and hands back the cursor that
 * drives the next request. A failed step returns at once through TRY, and the tools gathered so
 * far are discarded.
 */
#include "mcp/server_connection.hpp"

#include <utility>

#include "mcp/http_transport.hpp"
#include "mcp/messages.hpp"
#include "mcp/stdio_transport.hpp"

namespace tarnix::mcp {

namespace {

using Json = nlohmann::json;

Result<std::unique_ptr<McpConnection>> open_transport(const std::filesystem::path& project,
                                                      const session::ServerConfig& config,
                                                      const McpLimits& limits) {
  if (config.url) {
    // The two handshake limits go along because the HTTP transport repeats the handshake itself
    // when it has to renew a session.
    auto http = TRY(open_http_transport(*config.url, config.headers,
                                        {limits.initialize, limits.initialized_notification}));
    return std::make_unique<McpConnection>(std::move(http));
  }
  auto stdio = TRY(start_stdio_server(project, config));
  return std::make_unique<McpConnection>(std::move(stdio));
}

}  // namespace

std::optional<std::string> read_tool_page(const Json& result, std::string_view server,
                                          std::vector<McpTool>& tools) {
  // A result of the wrong shape is no failure: it adds no tools and ends the paging as a last page
  // would.
  if (!result.is_object()) return std::nullopt;
  if (auto list = result.find("tools"); list != result.end() && list->is_array()) {
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      auto name = item.find("name");
      if (name == item.end() || !name->is_string()) continue;
      McpTool tool;
      tool.server = std::string(server);
      tool.name = name->get<std::string>();
      if (auto d = item.find("description"); d != item.end() && d->is_string()) {
        tool.description = d->get<std::string>();
      }
      // Without a schema the field stays null, which mcp_tool_definition later replaces with an
      // empty object schema.
      if (auto s = item.find("inputSchema"); s != item.end()) tool.input_schema = *s;
      tools.push_back(std::move(tool));
    }
  }
  if (auto next = result.find("nextCursor"); next != result.end() && next->is_string()) {
    return next->get<std::string>();
  }
  return std::nullopt;
}

Result<ConnectedServer> connect_mcp_server(const std::filesystem::path& project,
                                           std::string_view server_name,
                                           const session::ServerConfig& config,
                                           const McpLimits& limits) {
  // Every failure below drops the connection, which ends a stdio server.
  std::unique_ptr<McpConnection> connection = TRY(open_transport(project, config, limits));

  // The server's answer (its version, capabilities, information) is not read.
  TRY(mcp_request(*connection, "initialize", initialize_params(), limits.initialize));

  // Unlike mcp_request, this takes a point in time, so the limit starts counting only after
  // `initialize` has been answered.
  TRY(mcp_notify(*connection, "notifications/initialized",
                 Clock::now() + limits.initialized_notification));

  std::vector<McpTool> tools;
  std::optional<std::string> cursor;
  // Bounds a server that hands out cursors without end. The time limit applies to each request, so
  // 20 pages at the default 60 seconds can still take 20 minutes.
  for (std::size_t page = 0; page < kMaxToolListPages; ++page) {
    const Json params = cursor ? Json{{"cursor", *cursor}} : Json::object();
    auto listed = TRY(mcp_request(*connection, "tools/list", params, limits.tools_list));
    cursor = read_tool_page(listed, server_name, tools);
    if (!cursor) break;
  }
  return ConnectedServer{std::shared_ptr<McpConnection>(std::move(connection)), std::move(tools)};
}

}  // namespace tarnix::mcp
