/*
 * Sends one tools/call request to the server that owns the tool and turns the JSON reply into a
 * success flag and bounded text. call_mcp_tool does the sending and hands the reply to
 * mcp_tool_outcome, which renders the content items through mcp_content_text. A reply that says
 * isError still comes back as an outcome.
 */
#include "mcp/tool_call.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "mcp/messages.hpp"

namespace tarnix::mcp {

namespace {
using Json = nlohmann::json;
}  // namespace

std::string mcp_content_text(const Json& item) {
  std::string type = "unknown";
  if (item.is_object()) {
    if (auto text = item.find("text"); text != item.end() && text->is_string()) {
      return text->get<std::string>();
    }
    if (auto t = item.find("type"); t != item.end() && t->is_string()) type = t->get<std::string>();
  }
  return fmt::format("[{} content not shown]", type);
}

McpToolOutcome mcp_tool_outcome(const Json& result) {
  McpToolOutcome outcome;
  std::string text;
  auto content = result.is_object() ? result.find("content") : result.end();
  if (result.is_object() && content != result.end() && content->is_array()) {
    bool first = true;
    for (const Json& item : *content) {
      // A flag, not a test for empty text, so an empty first item still gets its separator: "" and
      // "a" give "\na".
      if (!first) text += '\n';
      first = false;
      text += mcp_content_text(item);
    }
  } else {
    text = message_text(result);
  }
  outcome.text = keep_tail(text, kMaxToolOutputBytes);
  if (result.is_object()) {
    // Only a JSON boolean true marks failure; a missing isError or the string "true" leaves
    // success set.
    auto is_error = result.find("isError");
    outcome.success =
        !(is_error != result.end() && is_error->is_boolean() && is_error->get<bool>());
  }
  return outcome;
}

Result<McpToolOutcome> call_mcp_tool(const McpConnections& connections, const McpTool& tool,
                                     const Json& arguments, const CancelToken& cancel,
                                     std::chrono::milliseconds limit) {
  auto found = connections.find(tool.server);
  // A null entry is treated like an absent one.
  if (found == connections.end() || !found->second) return fail(std::string(kServerNotRunningText));
  const Json params{{"arguments", arguments}, {"name", tool.name}};
  auto result = TRY(mcp_request(*found->second, "tools/call", params, limit, &cancel));
  return mcp_tool_outcome(result);
}

}  // namespace tarnix::mcp
