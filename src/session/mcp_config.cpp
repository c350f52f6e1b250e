#include "session/mcp_config.hpp"

#include "json/node.hpp"
#include "json/record.hpp"

namespace tarnix::session {

namespace {

Result<ServerConfig> read_server_config(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct ServerConfig");
  if (!fields) return fail(fields.error());
  ServerConfig server;

  auto command = fields->optional("command");
  if (!command) return fail(command.error());
  if (*command) {
    auto v = json::read_string(**command);
    if (!v) return fail(v.error());
    server.command = std::move(*v);
  }

  auto url = fields->optional("url");
  if (!url) return fail(url.error());
  if (*url) {
    auto v = json::read_optional_string(**url);
    if (!v) return fail(v.error());
    server.url = std::move(*v);
  }

  auto headers = fields->optional("headers");
  if (!headers) return fail(headers.error());
  if (*headers) {
    auto v = json::read_string_map(**headers);
    if (!v) return fail(v.error());
    server.headers = std::move(*v);
  }

  auto args = fields->optional("args");
  if (!args) return fail(args.error());
  if (*args) {
    auto v = json::read_string_array(**args);
    if (!v) return fail(v.error());
    server.args = std::move(*v);
  }

  auto env = fields->optional("env");
  if (!env) return fail(env.error());
  if (*env) {
    auto v = json::read_string_map(**env);
    if (!v) return fail(v.error());
    server.env = std::move(*v);
  }

  auto disabled = fields->optional("disabled");
  if (!disabled) return fail(disabled.error());
  if (*disabled) {
    auto v = json::read_bool(**disabled);
    if (!v) return fail(v.error());
    server.disabled = *v;
  }
  return server;
}

}  // namespace

Result<ConfigFile> read_config_file(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return fail(root.error());
  auto fields = json::Fields::of(*root, "struct ConfigFile");
  if (!fields) return fail(fields.error());

  ConfigFile config;
  auto servers = fields->optional("mcpServers");
  if (!servers) return fail(servers.error());
  if (*servers == nullptr) return config;

  const json::Node& map = **servers;
  if (map.kind != json::Kind::Object) return fail(json::type_error(map, "a map"));
  for (const auto& member : map.members) {
    auto server = read_server_config(member.value);
    if (!server) return fail(server.error());
    config.mcp_servers.insert_or_assign(member.key, std::move(*server));
  }
  return config;
}

}  // namespace tarnix::session
