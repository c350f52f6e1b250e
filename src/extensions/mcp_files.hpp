#pragma once
// The project's own MCP and hooks files: the summary the person sees before
// trusting them, and the hash that identifies exactly that content.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hooks/hooks_file.hpp"
#include "json/writer.hpp"
#include "session/mcp_config.hpp"

namespace tarnix::extensions {

using session::ConfigFile;
using session::ServerConfig;

// The message for an MCP configuration file that does not read; `{}` is the
// reader's description of the fault.
std::string invalid_config_message(const std::string& fault);

struct ProjectMcp {
  std::string hash;                                          // 64 lower-case hex digits
  std::vector<std::pair<std::string, std::string>> servers;  // (title, detail)
  std::vector<hooks::HookRule> hooks;                        // from .tarnix/hooks.json
  std::optional<std::string> error;                          // the last invalid file's problem
  std::map<std::string, ServerConfig> configs;               // .tarnix/mcp.json over .mcp.json
};

// The SHA-256 of each text followed by one zero byte, in order, as 64
// lower-case hex digits.
std::string trust_hash(const std::vector<std::string>& files);

// Stands before the hooks file's text among the hashed texts.
inline constexpr std::string_view kHooksMark = "\xFFhooks";

// Reads `.mcp.json`, `.tarnix/mcp.json` and `.tarnix/hooks.json` of
// `project` (a folder from session::open_project_folder) as small project
// files; nothing when none of them reads.
std::optional<ProjectMcp> load_project_config(const std::filesystem::path& project);

// One line for the person: the command and its arguments, or the address,
// then the names (never the values) of the headers and variables it sets.
std::string describe_server(const ServerConfig& server);

// {"error", "hash", "servers"}; the hooks and configs are not written.
nlohmann::json write_project_mcp(const ProjectMcp& project);

// One server in field order: command, url (only when present), headers,
// args, env, disabled.
void write_server_config(json::Writer& out, const ServerConfig& server);

// A whole server map, name to server, as compact text: what a connection
// set's configuration is compared by.
std::string write_server_map(const std::map<std::string, ServerConfig>& servers);

// The outcome of connecting one server.
struct McpServerStatus {
  std::string name;
  std::vector<std::string> tools;
  std::optional<std::string> error;

  bool operator==(const McpServerStatus&) const = default;
};

// {"error" (null when none), "name", "tools"}.
nlohmann::json write_server_status(const McpServerStatus& status);

}  // namespace tarnix::extensions
