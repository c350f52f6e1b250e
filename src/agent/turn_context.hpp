#pragma once
// What the host hands to one turn and to each of its tool calls, the host's
// side of the turn (events and approval questions), and the result of one
// tool call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/chat.hpp"
#include "base/cancel.hpp"
#include "base/guarded.hpp"
#include "base/one_shot.hpp"
#include "hooks/hooks_file.hpp"
#include "mcp/connection_set.hpp"
#include "perms/permissions.hpp"
#include "session/front_end_records.hpp"
#include "session/message.hpp"
#include "session/session_record.hpp"
#include "session/transcript.hpp"
#include "tools/tool_context.hpp"

namespace tarnix::agent {

// What one tool call gave back. Never stored or serialised.
struct ToolOutcome {
  std::string title;
  std::string output;  // the tool message's content
  session::Preview preview;
  bool ok = false;
  std::vector<session::Change> changes;  // in the order they were made
  session::Totals usage;                 // model usage spent inside the call
};

// The host's side of a turn. Both operations may be called from any thread.
class AgentSink {
 public:
  virtual ~AgentSink() = default;
  // Hands one event to the host; cannot fail.
  virtual void send(const session::AgentEvent& event) = 0;
  // Puts the question to the person. The answer arrives through the
  // receiver; a host that can no longer get one drops its sender, which
  // counts as a denial with no feedback.
  virtual OneShotReceiver<perms::Decision> ask(const session::ApprovalRequest& request) = 0;
};

struct TurnContext;

// Runs a `task` call as a helper agent; `args` are the call's parsed
// arguments.
using HelperRunner =
    std::function<ToolOutcome(const TurnContext& context, const session::ToolCall& call,
                              const nlohmann::json& args, const CancelToken& cancel)>;

// Built by the host for one turn. The turn reads it; only the members behind
// locks change while it runs. Neither copyable nor movable (the tool context
// holds locks).
struct TurnContext {
  std::optional<std::uint64_t> context_length;     // tokens; absent or 0: unknown
  std::optional<std::uint64_t> max_output_tokens;  // sets max_tokens of every request
  tools::ToolContext tools;
  std::string model;
  std::string instructions;  // the project's instruction text, possibly empty
  std::vector<hooks::HookRule> hooks;
  std::optional<std::filesystem::path> sessions_dir;  // absent: the turn never saves
  std::shared_ptr<api::ModelClient> client;
  std::shared_ptr<AgentSink> sink;
  std::shared_ptr<Guarded<perms::PermissionState>> permissions;
  // The project's MCP tools offered to the model and their live connections;
  // null when the project has none.
  std::shared_ptr<const mcp::McpConnectionSet> mcp_tools;
  // Runs `task` calls; when empty, a `task` call is answered "Unknown tool.".
  HelperRunner run_helper;
};

}  // namespace tarnix::agent
