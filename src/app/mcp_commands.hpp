#pragma once
// A project's MCP servers, connected once and shared by its session turns
// while the project's server configuration stays the same, and the
// `mcp_status` command, which connects them anew and lists their tools.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "extensions/loader.hpp"
#include "mcp/connection_set.hpp"

namespace tarnix::app {

// The compact text of the servers map (disabled entries included) that
// cached sets are compared by; "" when it cannot be written.
std::string mcp_signature(const extensions::Extensions& extensions);

// Whether a build drops the cached set even when it still matches.
enum class Reconnect : bool { No, Yes };

// The project's connected servers. With Reconnect::No, the cached set is
// returned when the signature of `extensions` equals the cached one;
// otherwise the cached set is dropped first and a new one is built, its stdio
// servers working in the project folder (the data folder when the folder
// cannot be opened), and stored under `project` exactly as given. Cannot
// fail: a server that fails has its text in its status. Calls wait for one
// another in arrival order, across whole builds.
std::shared_ptr<const mcp::McpConnectionSet> connect_project_mcp(
    App& app, std::string_view project, const extensions::Extensions& extensions,
    Reconnect reconnect);

// The set's statuses as `mcp_status` lists them: each server's {"error",
// "name", "notOffered", "tools"}, where `notOffered` holds {"name",
// "reason"} for each of its tools that the model is not offered because an
// earlier tool has the same model-facing name.
nlohmann::json server_statuses_to_json(const mcp::McpConnectionSet& set);

// The handlers of the command table's rows of the same names.
namespace handlers {
Answer mcp_status(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
