/*
 * Turns configuration text into records in steps: the text is parsed, the top object read, and
 * each entry of the server map passed to a per-server reader. An error at any step returns at
 * once, so no partial configuration comes out.
 */
#include "session/mcp_config.hpp"

#include "json/fields.hpp"

namespace tarnix::session {

namespace {

Result<ServerConfig> read_server_config(const json::Node& node) {
  auto f = TRY(json::Fields::of(node, "struct ServerConfig"));
  ServerConfig server;
  // An empty object is accepted: it gives an enabled server with an empty command and no url.
  TRY(json::read_fields(
      f, json::optional_field("command", server.command), json::optional_field("url", server.url),
      json::optional_field("headers", server.headers), json::optional_field("args", server.args),
      json::optional_field("env", server.env), json::optional_field("disabled", server.disabled)));
  return server;
}

}  // namespace

Result<ConfigFile> read_config_file(std::string_view text) {
  auto root = TRY(json::parse(text));
  auto f = TRY(json::Fields::of(root, "struct ConfigFile"));
  ConfigFile config;
  TRY(json::read_fields(
      f, json::optional_field("mcpServers", config.mcp_servers, json::map_of(read_server_config))));
  return config;
}

}  // namespace tarnix::session
