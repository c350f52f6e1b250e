/*
 * Runs a small agent loop for one task call and returns its last reply as the tool's output. Each
 * round asks the model for a reply, runs the requested tools through the executor and appends the
 * answers, until a reply asks for no tools. The conversation is local and is gone when the
 * function returns. Usage and file changes collect in the outcome along the way, so early exits
 * from the loop still report them.
 */
#include "agent/helper_task.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/budget.hpp"
#include "agent/executor.hpp"
#include "agent/system_prompt.hpp"
#include "agent/turn_loop.hpp"
#include "base/utf8.hpp"
#include "platform/system_rules.hpp"
#include "tools/builtin_tools.hpp"

namespace tarnix::agent {
namespace {

using nlohmann::json;

std::string text_member(const json& args, const char* key, std::string fallback) {
  // Missing, non-text and non-object input gives the fallback, but an empty text that is present
  // is returned as it is.
  if (args.is_object() && args.contains(key) && args[key].is_string()) {
    return args[key].get<std::string>();
  }
  return fallback;
}

std::vector<json> helper_tools(const TurnContext& context, bool work) {
  if (!work) return tools::readonly_tool_definitions();
  std::span<const mcp::McpTool> mcp;
  if (context.mcp_tools) mcp = context.mcp_tools->tools;
  // Working helpers start from the full tool list, MCP tools included, which is then narrowed.
  // Without MCP tools the span stays empty.
  return tools::work_helper_tool_definitions(build_tool_list(context.tools, mcp));
}

std::vector<std::string> function_names(const std::vector<json>& definitions) {
  std::vector<std::string> names;
  for (const json& definition : definitions) {
    // Definitions without a name are skipped, so they can't match a call later.
    if (const std::string* name = tools::definition_name(definition)) names.push_back(*name);
  }
  return names;
}

void send(const TurnContext& context, const session::AgentEvent& event) {
  if (context.sink) context.sink->send(event);
}

}  // namespace

ToolOutcome run_helper(const TurnContext& context, const session::ToolCall& call, const json& args,
                       const CancelToken& cancel) {
  ToolOutcome outcome;
  outcome.title = text_member(args, "description", std::string(tools::tool_name::kTask));
  // The executor hands task calls over before sending its own start event, so it is sent here,
  // ahead of the prompt check.
  send(context,
       session::event::ToolStart{call.id, std::string(tools::tool_name::kTask), outcome.title});

  std::string prompt = text_member(args, "prompt", "");
  if (base::trim(prompt).empty()) {
    outcome.output = std::string(kHelperNeedsPromptText);
    return outcome;
  }

  // Only the exact text "work" gives the wider tool set; a missing or misspelt mode means reading
  // only.
  const bool work = text_member(args, "mode", "") == "work";
  const std::string system =
      fmt::format(fmt::runtime(kHelperSystemText), platform::path_text(context.tools.project),
                  work ? kWorkHelperRules : kResearchHelperRules);
  const std::vector<json> definitions = helper_tools(context, work);
  const std::vector<std::string> allowed = function_names(definitions);
  std::vector<session::Message> messages{
      session::Message{"user", std::move(prompt), {}, std::nullopt}};

  for (std::uint64_t steps = 0;; ++steps) {
    // Replies are asked for at steps 0 to 24. Tools requested by the 25th still run, but the model
    // never sees their answers.
    if (steps == kHelperMaxSteps) {
      outcome.output = std::string(kHelperOutOfStepsText);
      return outcome;
    }
    if (conversation_json_size(messages) > base_budget(context.context_length)) {
      // Here the helper only shortens its older tool traffic, leaving the last 2 tool outputs
      // whole; no turns are dropped and no summary is made.
      prune_old_tool_outputs(messages, 2);
    }

    // No buffer: the helper's streamed text and thinking are dropped.
    auto reply = request_model_reply(definitions, context, system, messages, cancel, nullptr);
    if (!reply) {
      outcome.output = fmt::format(fmt::runtime(kHelperStoppedText), reply.error().message);
      return outcome;
    }
    outcome.usage.input_tokens += reply->prompt_tokens;
    outcome.usage.output_tokens += reply->completion_tokens;
    outcome.usage.charge_usd += reply->charge_usd;
    send(context, session::event::Usage{reply->prompt_tokens, reply->completion_tokens,
                                        reply->charge_usd, reply->model});
    // The reply must precede its tool results, which refer to the calls by id.
    messages.push_back(
        session::Message{"assistant", reply->content, reply->tool_calls, std::nullopt});
    if (reply->tool_calls.empty()) {
      outcome.ok = true;
      outcome.output = reply->content;
      return outcome;
    }

    for (const session::ToolCall& inner : reply->tool_calls) {
      std::string answer;
      // The model can name a tool it wasn't offered, so names are checked again here. After a
      // cancel the remaining calls still get an answer, leaving no call id without a result: if
      // the second of three is interrupted, the third receives this text.
      if (cancel.is_cancelled() ||
          std::find(allowed.begin(), allowed.end(), inner.function.name) == allowed.end()) {
        answer = std::string(kHelperToolUnavailableText);
      } else {
        ToolOutcome done = execute_tool_call(context, inner, cancel);
        send(context, session::event::ToolEnd{inner.id});
        // Changes move up to the task's outcome, since the inner outcome ends with this block.
        for (session::Change& change : done.changes) outcome.changes.push_back(std::move(change));
        answer = std::move(done.output);
      }
      messages.push_back(tool_result_message(inner.id, answer));
    }
  }
}

HelperRunner default_helper_runner() {
  // The executor reaches helpers only through the runner in the context, so it needs no include of
  // this code, which itself calls the executor.
  return HelperRunner(&run_helper);
}

}  // namespace tarnix::agent
