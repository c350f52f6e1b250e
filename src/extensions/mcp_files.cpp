/*
 * Turns a project's MCP and hooks files into one record with a content hash, a merged
 * configuration and summary lines, and writes server data as JSON. load_project_config reads the
 * files, hashes their raw text through trust_hash, then parses each one and describes the merged
 * result with describe_server. The writers below share no state with it and depend on a fixed
 * field order, because write_server_map's text serves for comparison.
 */
#include "extensions/mcp_files.hpp"

#include <sodium.h>

#include <array>

#include "session/project_paths.hpp"

namespace fs = std::filesystem;

namespace tarnix::extensions {

namespace {

// The order carries meaning: texts are hashed in it, and a later configuration replaces servers of
// an earlier one. Reordering would change the hash of projects that have several of these files.
constexpr std::array<std::string_view, 3> kProjectFiles = {".mcp.json", ".tarnix/mcp.json",
                                                           ".tarnix/hooks.json"};

// Names come out in the map's sorted order, so {B: 2, A: 1} gives "A, B"; the values are dropped
// because the text is shown to the person.
std::string join_names(const std::map<std::string, std::string>& entries) {
  std::string out;
  for (const auto& [name, value] : entries) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

void write_string_map(json::Writer& out, const std::map<std::string, std::string>& entries) {
  out.begin_object();
  for (const auto& [name, value] : entries) out.field(name, value);
  out.end_object();
}

}  // namespace

std::string invalid_config_message(const std::string& fault) {
  return "The MCP configuration is not valid: " + fault;
}

std::string trust_hash(const std::vector<std::string>& files) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  const unsigned char zero = 0;
  // The zero byte keeps the boundary between texts in the hash: "ab", "c" and "a", "bc" would
  // otherwise feed the same bytes.
  for (const auto& text : files) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                              text.size());
    crypto_hash_sha256_update(&state, &zero, 1);
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&state, digest.data());

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  // High half first, so byte 0x2F becomes "2f".
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

std::optional<ProjectMcp> load_project_config(const fs::path& project) {
  struct Kept {
    std::string_view name;
    std::string text;
  };
  std::vector<Kept> kept;
  for (std::string_view name : kProjectFiles) {
    if (auto text = session::read_small_project_file(project, name)) {
      kept.push_back({name, std::move(*text)});
    }
  }
  if (kept.empty()) return std::nullopt;

  ProjectMcp out;
  std::vector<std::string> texts;
  for (const auto& file : kept) {
    // The hooks file's text is marked as such, so that content trusted as an
    // MCP configuration cannot later run as hooks under the same hash. The
    // mark is not UTF-8, so no file's text can stand in for it.
    if (file.name.ends_with("hooks.json")) texts.emplace_back(kHooksMark);
    texts.push_back(file.text);
  }
  // Hashed before parsing and over the raw text, so even a changed space gives another hash, and a
  // file that turns out invalid still counts.
  out.hash = trust_hash(texts);

  for (const auto& file : kept) {
    if (file.name.ends_with("hooks.json")) {
      auto rules = hooks::read_hooks_file(file.text);
      if (!rules) {
        out.error = rules.error().message;
        // An invalid file is skipped while the others still load; a later problem overwrites this
        // one.
        continue;
      }
      out.hooks.insert(out.hooks.end(), rules->begin(), rules->end());
    } else {
      auto config = session::read_config_file(file.text);
      if (!config) {
        out.error = invalid_config_message(config.error().message);
        continue;
      }
      // A server of the same name is replaced whole; its fields are not merged with the earlier
      // entry's.
      for (auto& [name, server] : config->mcp_servers) {
        out.configs.insert_or_assign(name, std::move(server));
      }
    }
  }

  // Built after the merge, so a replaced server is not listed. Servers come first in name order,
  // then hooks in file order.
  for (const auto& [name, server] : out.configs)
    out.servers.emplace_back(name, describe_server(server));
  for (const auto& rule : out.hooks) out.servers.emplace_back("hook " + rule.event, rule.command);
  return out;
}

std::string describe_server(const ServerConfig& server) {
  std::string out;
  // An address takes precedence over a command. Command "node" with argument "a.js" and variable
  // KEY gives "node a.js  (sets KEY)".
  if (server.url) {
    out = *server.url;
  } else {
    out = server.command + " ";
    for (size_t i = 0; i < server.args.size(); ++i) {
      if (i > 0) out += ' ';
      out += server.args[i];
    }
  }
  if (!server.headers.empty()) out += "  (sends " + join_names(server.headers) + ")";
  if (!server.env.empty()) out += "  (sets " + join_names(server.env) + ")";
  return out;
}

nlohmann::json write_project_mcp(const ProjectMcp& project) {
  // An explicit array, so that no servers gives [] and not null; each push adds a two-element
  // array of title and detail.
  nlohmann::json servers = nlohmann::json::array();
  for (const auto& [title, detail] : project.servers) servers.push_back({title, detail});
  return nlohmann::json{
      {"error", project.error ? nlohmann::json(*project.error) : nlohmann::json(nullptr)},
      {"hash", project.hash},
      {"servers", std::move(servers)}};
}

// Leaving out an absent url keeps it distinct from an empty one, and "disabled" is written too, so
// switching a server off changes the compared text.
void write_server_config(json::Writer& out, const ServerConfig& server) {
  out.begin_object();
  out.field("command", server.command);
  if (server.url) out.field("url", *server.url);
  out.key("headers");
  write_string_map(out, server.headers);
  out.key("args").begin_array();
  for (const auto& arg : server.args) out.string(arg);
  out.end_array();
  out.key("env");
  write_string_map(out, server.env);
  out.field("disabled", server.disabled);
  out.end_object();
}

std::string write_server_map(const std::map<std::string, ServerConfig>& servers) {
  json::Writer out;
  out.begin_object();
  // The map iterates in name order, so equal maps give equal text however they were filled.
  for (const auto& [name, server] : servers) {
    out.key(name);
    write_server_config(out, server);
  }
  out.end_object();
  return out.take();
}

nlohmann::json write_server_status(const McpServerStatus& status) {
  return nlohmann::json{
      {"error", status.error ? nlohmann::json(*status.error) : nlohmann::json(nullptr)},
      {"name", status.name},
      {"tools", status.tools}};
}

}  // namespace tarnix::extensions
