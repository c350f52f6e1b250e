/*
 * Takes a single tool call through a row of gates and runs it if all of them let it pass.
 * Arguments are parsed, the tool is found, the hooks before the call may refuse, then the
 * permission state decides and may require the person's answer. Each gate returns early with a
 * sentence for the model, so the tool's own code is reached only at the end. Approval details are
 * gathered once and used for the decision, the question and the outcome alike. The outer function
 * turns exceptions into outcomes.
 */
#include "agent/executor.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "hooks/hook_runner.hpp"
#include "hooks/hooks_file.hpp"
#include "json/node.hpp"
#include "mcp/mcp_tool.hpp"
#include "mcp/tool_call.hpp"
#include "tools/builtin_runner.hpp"
#include "tools/builtin_tools.hpp"

namespace tarnix::agent {
namespace {

using nlohmann::json;

// What the person is shown and what an "always" answer is remembered under.
struct ApprovalData {
  std::string title;
  std::string key;
  // Decisions use only whether a value is present; the text itself goes into the question.
  std::optional<std::string> risk;
  session::ApprovalKind kind = session::ApprovalKind::Read;
  session::Preview preview;
};

// Keeps title and preview so that a refused call can still be shown. A call about to run also
// starts from this, with an empty output.
ToolOutcome refused(const ApprovalData& data, std::string output) {
  ToolOutcome outcome;
  outcome.title = data.title;
  outcome.preview = data.preview;
  outcome.output = std::move(output);
  return outcome;
}

std::optional<mcp::McpTool> lookup_mcp_tool(const TurnContext& context, std::string_view name) {
  if (!context.mcp_tools) return std::nullopt;
  return mcp::find_mcp_tool(context.mcp_tools->tools, name);
}

ApprovalData mcp_approval(const mcp::McpTool& tool, std::string_view name, const json& args) {
  // The replace handler swaps invalid UTF-8 for a replacement character, where the default would
  // throw. Only the preview is cut; the tool receives the full arguments.
  std::string pretty = args.dump(2, ' ', false, json::error_handler_t::replace);
  return ApprovalData{
      .title = fmt::format("{}: {}", tool.server, tool.name),
      .key = fmt::format("mcp:{}", name),
      .risk = std::nullopt,
      .kind = session::ApprovalKind::Mcp,
      .preview = session::Preview{session::preview::Json{
          std::string(base::cut_chars(pretty, kMcpPreviewChars))}},
  };
}

// The person's answer, or nothing when the turn was stopped first.
std::optional<perms::Decision> ask_person(const TurnContext& context,
                                          const session::ApprovalRequest& request,
                                          const CancelToken& cancel) {
  // With no sink nobody can answer, so the call is denied rather than left waiting.
  if (!context.sink) return perms::Decision{perms::decision::Deny{}};
  OneShotReceiver<perms::Decision> answer = context.sink->ask(request);
  auto got = answer.wait_until_or_cancel(cancel);
  if (got) return std::move(*got);
  // Cancelling is kept apart from a denial so that the model is told of the stop. Any other
  // failure to get an answer counts as a denial without feedback.
  if (got.error() == OneShotError::cancelled) return std::nullopt;
  return perms::Decision{perms::decision::Deny{}};
}

void append_hook_notes(std::string& output, const hooks::HookOutcome& after) {
  // The tool has already run, so a refusal here can only add text; it doesn't change the outcome's
  // ok.
  if (after.refusal) {
    output += fmt::format(fmt::runtime(kHookSaysText), base::trim(*after.refusal));
  }
  std::string_view notes = base::trim(after.notes);
  if (!notes.empty()) output += fmt::format(fmt::runtime(kHookSaysText), notes);
}

ToolOutcome run_tool_call(const TurnContext& context, const session::ToolCall& call,
                          const CancelToken& cancel) {
  const std::string& name = call.function.name;

  std::string_view text = base::trim(call.function.arguments);
  // Blank arguments count as an empty object, so a call without parameters goes through.
  auto parsed = tarnix::json::parse_value(text.empty() ? std::string_view("{}") : text);
  if (!parsed) {
    ToolOutcome outcome;
    outcome.output = std::string(kBadArgumentsText);
    return outcome;
  }
  const nlohmann::json& args = *parsed;

  // Helper tasks leave before the hooks and the permission decision. The helper's own tool calls
  // come back through execute_tool_call and meet both there.
  if (name == tools::tool_name::kTask) {
    if (context.run_helper) return context.run_helper(context, call, args, cancel);
    ToolOutcome outcome;
    outcome.output = std::string(kUnknownToolText);
    return outcome;
  }

  ApprovalData data;
  // MCP tools are looked up first, so on a shared name the MCP tool is used. From here on either
  // mcp_tool or prepared is set, never both.
  std::optional<mcp::McpTool> mcp_tool = lookup_mcp_tool(context, name);
  std::optional<tools::PreparedCall> prepared;
  if (mcp_tool) {
    data = mcp_approval(*mcp_tool, name, args);
  } else {
    auto ready = tools::prepare_tool_call(context.tools, name, args);
    if (!ready) {
      ToolOutcome outcome;
      outcome.output = ready.error().message;
      // A const json may only be indexed with a key it holds, hence the checks. The path gives the
      // failed call a title.
      if (args.is_object() && args.contains("path") && args["path"].is_string()) {
        outcome.title = args["path"].get<std::string>();
      }
      return outcome;
    }
    prepared = std::move(*ready);
    data = ApprovalData{prepared->title, prepared->approval_key, prepared->risk, prepared->kind,
                        prepared->preview};
  }

  // Running before the permission decision means that a call refused by a hook never raises a
  // question.
  hooks::HookOutcome before =
      hooks::run_tool_hooks(context.hooks, hooks::kPreToolUse, name, json{{"tool_input", args}},
                            context.tools.project, cancel);
  if (before.refusal) {
    return refused(data, fmt::format(fmt::runtime(kHookRefusedText), *before.refusal));
  }

  // Permission state that is absent, or that gives no verdict below, refuses the call instead of
  // letting it run undecided.
  if (!context.permissions) return refused(data, std::string(perms::kPermissionsUnavailable));
  auto verdict = perms::decide_call(*context.permissions, data.kind,
                                    perms::Risk{data.risk.has_value()}, data.key);
  if (!verdict) return refused(data, std::string(perms::kPermissionsUnavailable));
  if (*verdict == perms::Verdict::Refuse) return refused(data, std::string(kPlanModeText));

  if (*verdict == perms::Verdict::Ask) {
    session::ApprovalRequest request{
        .id = call.id,
        .name = name,
        .title = data.title,
        .kind = data.kind,
        .risk = data.risk,
        .preview = data.preview,
        .rememberable = perms::is_rememberable(perms::Risk{data.risk.has_value()}, data.key),
    };
    std::optional<perms::Decision> decision = ask_person(context, request, cancel);
    if (!decision) return refused(data, std::string(kStoppedWhileAskingText));
    // Always is stored and then runs the call. An answer that is neither Always nor Deny runs it
    // without storing anything.
    if (std::holds_alternative<perms::decision::Always>(*decision)) {
      perms::remember(*context.permissions, perms::Risk{data.risk.has_value()}, data.key);
    } else if (auto* deny = std::get_if<perms::decision::Deny>(&*decision)) {
      std::string_view feedback = base::trim(deny->feedback);
      if (feedback.empty()) return refused(data, std::string(kDeniedText));
      return refused(data, fmt::format(fmt::runtime(kDeniedWithFeedbackText), feedback));
    }
  }

  // Sent only after every gate has passed, so a refused call is never announced as started.
  if (context.sink) context.sink->send(session::event::ToolStart{call.id, name, data.title});

  ToolOutcome outcome = refused(data, {});
  if (prepared) {
    tools::ToolRunResult run = tools::run_builtin_tool(prepared->action, context.tools, cancel);
    outcome.output = std::move(run.output);
    outcome.ok = run.ok;
    if (run.change) outcome.changes.push_back(std::move(*run.change));
  } else if (mcp_tool && context.mcp_tools) {
    auto result = mcp::call_mcp_tool(context.mcp_tools->connections, *mcp_tool, args, cancel);
    if (result) {
      outcome.output = std::move(result->text);
      // A reply from the server can itself report failure, so success is copied. The error branch
      // covers calls that brought no result and leaves ok as it was.
      outcome.ok = result->success;
    } else {
      outcome.output = result.error().message;
    }
  } else {
    outcome.output = std::string(kUnknownToolText);
  }

  // Runs after failed tools too, but not after refusals. The hook is told whether the tool
  // succeeded, not what it printed.
  hooks::HookOutcome after =
      hooks::run_tool_hooks(context.hooks, hooks::kPostToolUse, name,
                            json{{"tool_input", args}, {"tool_response", json{{"ok", outcome.ok}}}},
                            context.tools.project, cancel);
  append_hook_notes(outcome.output, after);
  return outcome;
}

}  // namespace

ToolOutcome execute_tool_call(const TurnContext& context, const session::ToolCall& call,
                              const CancelToken& cancel) {
  try {
    return run_tool_call(context, call, cancel);
  } catch (const std::exception& e) {
    // This outcome starts empty, so title, preview and changes gathered before the exception are
    // not in it.
    ToolOutcome outcome;
    outcome.output = fmt::format(fmt::runtime(kToolFailedText), e.what());
    return outcome;
  } catch (...) {
    ToolOutcome outcome;
    outcome.output = fmt::format(fmt::runtime(kToolFailedText), "unknown error");
    return outcome;
  }
}

}  // namespace tarnix::agent
