#pragma once
// One call of an MCP tool that the model asked for, and how its result
// becomes the text the model reads.

#include <chrono>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "mcp/connection_set.hpp"

namespace tarnix::mcp {

inline constexpr std::chrono::milliseconds kToolCallLimit = std::chrono::seconds(300);
// A longer result text keeps only its end, behind "[earlier output removed]".
inline constexpr std::size_t kMaxToolOutputBytes = 30'000;

inline constexpr std::string_view kServerNotRunningText = "The MCP server is not running.";

struct McpToolOutcome {
  bool success = true;  // false when the result says isError: true
  std::string text;
};

// One content item: its `text` when that is a string, else
// "[{type} content not shown]" ("unknown" when `type` is not a string).
std::string mcp_content_text(const nlohmann::json& item);

// The result of tools/call as text and success flag: the content items'
// texts joined by line feeds when `content` is an array, else the whole
// result as compact JSON; cut to its last kMaxToolOutputBytes bytes.
McpToolOutcome mcp_tool_outcome(const nlohmann::json& result);

// Sends tools/call {name: the tool's own name, arguments} to the tool's
// server in `connections` and waits for the reply, at most `limit`. Fails
// with "The MCP server is not running." (nothing sent) when the server has
// no connection, "Stopped." when `cancel` is set first, or the request's text.
Result<McpToolOutcome> call_mcp_tool(const McpConnections& connections, const McpTool& tool,
                                     const nlohmann::json& arguments, const CancelToken& cancel,
                                     std::chrono::milliseconds limit = kToolCallLimit);

}  // namespace tarnix::mcp
