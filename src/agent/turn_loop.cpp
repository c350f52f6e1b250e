/*
 * Drives one turn of the conversation. run_agent_turn is the exception barrier around
 * run_turn_steps, which first prepares the session and the user message, then loops: ask the
 * model, record its reply, run the reply's tool calls, save, ask again. Two records grow side by
 * side: session.messages is what the model is sent, session.transcript is what the person sees,
 * and new transcript items also go out as events. File changes gather in turn_changes across
 * rounds and become one checkpoint when the loop ends. Only `task` calls run on other threads; the
 * session is changed on the turn's own thread.
 */
#include "agent/turn_loop.hpp"

#include <exception>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/attachments.hpp"
#include "agent/budget.hpp"
#include "agent/compaction.hpp"
#include "agent/executor.hpp"
#include "agent/system_prompt.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "hooks/hook_runner.hpp"
#include "hooks/hooks_file.hpp"
#include "json/node.hpp"
#include "session/session_store.hpp"
#include "tools/builtin_tools.hpp"

namespace tarnix::agent {
namespace {

using nlohmann::json;

// Without a sink the event is dropped, so a turn can run with nobody listening.
void send(const TurnContext& context, session::AgentEvent event) {
  if (context.sink) context.sink->send(event);
}

void add_notice(const TurnContext& context, session::Session& session, std::string code,
                std::string text = {}) {
  add_transcript_item(context, session,
                      session::Item{session::item::Notice{std::move(code), std::move(text)}});
}

// The span points into the connection set that the context holds, so it must not outlive the
// context. A null set gives an empty span, not an error.
std::span<const mcp::McpTool> mcp_tools(const TurnContext& context) {
  if (!context.mcp_tools) return {};
  return context.mcp_tools->tools;
}

// The hooks' addition goes to the end of the message: onto a text content,
// or as one more text part of a part list.
void add_hook_output(session::Message& message, std::string_view output) {
  std::string addition = std::string(kHookAdditionHeading) + std::string(output);
  // A user message may hold plain text or a list of parts. The list must stay a list, because
  // turning it into text would lose its other parts.
  if (message.content.is_array()) {
    message.content.push_back(json{{"text", addition}, {"type", "text"}});
  } else if (message.content.is_string()) {
    message.content = message.content.get<std::string>() + addition;
  } else {
    // Content that is neither text nor a list is replaced, so the message then starts with the
    // heading itself.
    message.content = addition;
  }
}

void add_usage(session::Totals& totals, const session::Totals& more) {
  totals.input_tokens += more.input_tokens;
  totals.output_tokens += more.output_tokens;
  totals.charge_usd += more.charge_usd;
}

// The calls from `first` that run together: a run of at most kTaskBatchLimit
// `task` calls, or that one call.
std::size_t batch_end(std::span<const session::ToolCall> calls, std::size_t first) {
  // The index returned is one past the batch. Eight `task` calls followed by one other call,
  // starting at 0, give 6, then 8, then 9: batches of six, two and one.
  if (calls[first].function.name != tools::tool_name::kTask) return first + 1;
  std::size_t end = first;
  while (end < calls.size() && end - first < kTaskBatchLimit &&
         calls[end].function.name == tools::tool_name::kTask) {
    ++end;
  }
  return end;
}

// Gives exactly one outcome per call, in the order of the batch; run_tool_calls pairs outcomes and
// calls by index and relies on this.
std::vector<ToolOutcome> run_batch(const TurnContext& context, session::Session& session,
                                   std::span<const session::ToolCall> batch,
                                   const CancelToken& cancel) {
  std::vector<ToolOutcome> outcomes;
  if (batch.size() == 1) {
    // The to-do list lives in the session, which execute_tool_call is not given, so this tool is
    // handled here. It never shares a batch, since only `task` calls are grouped.
    if (batch[0].function.name == tools::tool_name::kTodoWrite) {
      outcomes.push_back(read_todo_list(context, session, batch[0]));
    } else {
      outcomes.push_back(execute_tool_call(context, batch[0], cancel));
    }
    return outcomes;
  }
  // The calls run at the same time, each on a thread of its own; those
  // whose thread cannot be started run here, one after another.
  std::vector<std::future<ToolOutcome>> running;
  for (const session::ToolCall& call : batch) {
    try {
      // The threads hold references to the batch, the context and the token. A future from
      // std::async blocks in its destructor until its thread ends, so the references stay valid
      // even when an exception leaves this function.
      running.push_back(std::async(std::launch::async, [&context, &call, &cancel] {
        return execute_tool_call(context, call, cancel);
      }));
    } catch (const std::system_error&) {
      // Stopping at the first failure keeps the started calls a prefix of the batch. If the third
      // of five cannot start, futures cover calls 0 and 1, and calls 2 to 4 run below on this
      // thread.
      break;
    }
  }
  std::vector<ToolOutcome> here;
  for (std::size_t i = running.size(); i < batch.size(); ++i) {
    here.push_back(execute_tool_call(context, batch[i], cancel));
  }
  for (auto& f : running) f.wait();
  // Futures first, then the calls run here: because the futures are a prefix, this restores call
  // order. get() rethrows an exception from a call, which then ends the whole turn.
  for (auto& f : running) outcomes.push_back(f.get());
  for (ToolOutcome& outcome : here) outcomes.push_back(std::move(outcome));
  return outcomes;
}

// Runs the reply's calls batch by batch and answers each in call order.
void run_tool_calls(const TurnContext& context, session::Session& session,
                    const std::vector<session::ToolCall>& calls, const CancelToken& cancel,
                    std::vector<session::Change>& turn_changes) {
  std::size_t next = 0;
  while (next < calls.size()) {
    std::size_t end = batch_end(calls, next);
    std::span<const session::ToolCall> batch(calls.data() + next, end - next);
    next = end;
    // Cancellation is looked at before each batch. Batches not yet started still get a tool
    // message per call, so the reply is left with no unanswered call, but they get no transcript
    // item.
    if (cancel.is_cancelled()) {
      for (const session::ToolCall& call : batch) {
        session.messages.push_back(tool_result_message(call.id, kStoppedBeforeRunText));
      }
      continue;
    }
    std::vector<ToolOutcome> outcomes = run_batch(context, session, batch, cancel);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      ToolOutcome& outcome = outcomes[i];
      const session::ToolCall& call = batch[i];
      // The order of changes follows the order of calls, even for calls that ran at the same time.
      for (session::Change& change : outcome.changes) turn_changes.push_back(std::move(change));
      // Model usage spent inside a call, as by a helper agent, counts towards the session's
      // totals.
      add_usage(session.totals, outcome.usage);
      add_transcript_item(
          context, session,
          session::Item{session::item::Tool{call.id, call.function.name, outcome.title, outcome.ok,
                                            base::keep_tail(outcome.output, kToolItemOutputLimit),
                                            outcome.preview}});
      // The model gets the full output; only the transcript item above is cut to its last
      // kToolItemOutputLimit bytes.
      session.messages.push_back(tool_result_message(call.id, outcome.output));
    }
  }
}

// The save after a round of tool calls. The file also gets the changes made
// so far in this turn as its newest checkpoint, so that undo can still
// restore them when the program ends before the turn does; the session in
// memory gets its checkpoint only at the end of the turn.
void save_round(const TurnContext& context, session::Session& session,
                const std::vector<session::Change>& turn_changes) {
  // With no changes there is nothing to undo, so the plain save is enough; it also covers the case
  // of no sessions folder.
  if (!context.sessions_dir || turn_changes.empty()) {
    save_session_now(context, session);
    return;
  }
  session.updated = base::now_ms();
  // The checkpoint goes onto a copy because turn_changes keeps growing. If round one changes A and
  // round two B, the second copy carries one checkpoint with A and B; adding to the session itself
  // would leave A in two checkpoints.
  session::Session saved = session;
  session::add_checkpoint(saved, session::TurnChanges{turn_changes});
  (void)session::save_session(*context.sessions_dir, saved);
}

// What the turn ended with, for the end steps.
void end_turn(const TurnContext& context, session::Session& session, const CancelToken& cancel,
              std::vector<session::Change>& turn_changes) {
  // Stop hooks run only for a turn that was not cancelled. A refusal here cannot hold the turn
  // open; it is shown as a notice, and takes precedence over the hooks' notes.
  if (cancel.is_cancelled()) {
    add_notice(context, session, "stopped");
  } else {
    hooks::HookOutcome stop =
        hooks::run_event_hooks(context.hooks, hooks::kStop, json{{"session_id", session.id}},
                               context.tools.project, cancel);
    if (stop.refusal) {
      add_notice(context, session, "hook_output", *stop.refusal);
    } else if (!stop.notes.empty()) {
      add_notice(context, session, "hook_output", stop.notes);
    }
  }
  // Empties turn_changes, so this must come after the last use of the list.
  session::add_checkpoint(session, session::TurnChanges{std::move(turn_changes)});
  session.updated = base::now_ms();
}

}  // namespace

api::ApiResult<api::ModelReply> request_model_reply(std::vector<json> tools,
                                                    const TurnContext& context,
                                                    std::string_view system,
                                                    std::span<const session::Message> messages,
                                                    const CancelToken& cancel,
                                                    Guarded<std::string>* buffer) {
  api::ChatRequest request;
  request.model = context.model;
  // The system message exists only in the request and is never stored in the session, which is why
  // it can differ from step to step.
  request.messages.push_back(session::Message{"system", std::string(system), {}, std::nullopt});
  session::clone_messages(messages, request.messages);
  request.tools = std::move(tools);
  request.max_tokens = request_max_tokens(context.max_output_tokens);
  // A null buffer marks a request whose output is not for the person, so neither thinking nor text
  // reaches the sink.
  api::OutputSink sink = [&context, buffer](api::OutputKind kind, std::string_view piece) {
    if (buffer == nullptr) return;
    if (kind == api::OutputKind::thinking) {
      // Thinking is shown but not buffered, so a partial answer kept after a failure holds answer
      // text only.
      send(context, session::event::Thinking{std::string(piece)});
      return;
    }
    // If the lock cannot be had, the piece is still sent and is missing only from the buffer.
    if (auto held = buffer->lock()) **held += piece;
    send(context, session::event::Text{std::string(piece)});
  };
  // A missing client is reported as an ordinary failed request, not retryable, so callers need no
  // separate path for it.
  if (!context.client) {
    return std::unexpected(api::ApiError{std::nullopt, std::string(api::kNetwork.name()),
                                         "No model client.", 0, false});
  }
  return context.client->stream(request, sink, cancel);
}

void add_transcript_item(const TurnContext& context, session::Session& session,
                         const session::Item& item) {
  session.transcript.push_back(item);
  send(context, session::event::ItemAdded{item});
}

void save_session_now(const TurnContext& context, session::Session& session) {
  if (!context.sessions_dir) return;
  session.updated = base::now_ms();
  (void)session::save_session(*context.sessions_dir, session);
}

ToolOutcome read_todo_list(const TurnContext& context, session::Session& session,
                           const session::ToolCall& call) {
  ToolOutcome outcome;
  // The outcome starts as the failure, with ok false, so each early return below reports invalid
  // arguments.
  outcome.output = std::string(kTodosInvalidText);
  auto args = tarnix::json::parse_value(call.function.arguments);
  if (!args || !args->is_object() || !args->contains("todos") || !(*args)["todos"].is_array()) {
    return outcome;
  }
  // Entries are collected aside and stored only when all of them are valid; one bad entry leaves
  // the session's list as it was. An empty array is valid and clears the list.
  std::vector<session::Todo> todos;
  for (const json& entry : (*args)["todos"]) {
    auto todo = session::read_todo(entry);
    if (!todo) return outcome;
    todos.push_back(std::move(*todo));
  }
  session.todos = todos;
  send(context, session::event::Todos{std::move(todos)});
  outcome.ok = true;
  outcome.output = std::string(kTodosUpdatedText);
  return outcome;
}

// The id ties the answer to its call in the assistant message before it.
session::Message tool_result_message(std::string_view call_id, std::string_view output) {
  return session::Message{"tool", std::string(output), {}, std::string(call_id)};
}

namespace {

// Early returns before the loop skip end_turn, so a turn whose prompt was not accepted runs no
// stop hooks and adds no checkpoint.
void run_turn_steps(const TurnContext& context, session::Session& session, std::string_view display,
                    std::string_view prompt, std::span<const session::Attachment> attachments,
                    const CancelToken& cancel) {
  // An earlier turn may have ended between a reply's tool calls and their answers. This has to be
  // settled before a new user message follows them.
  session::repair_unanswered_tool_calls(session);
  session::apply_title_rule(session, display);
  session.model = context.model;

  auto user = read_attachments(prompt, attachments);
  // The prompt still shows in the transcript, without attachment names, but nothing is added to
  // the messages.
  if (!user) {
    add_transcript_item(context, session,
                        session::Item{session::item::User{std::string(display), {}}});
    add_notice(context, session, std::string(kAttachmentTooLarge.name()));
    return;
  }
  add_transcript_item(context, session,
                      session::Item{session::item::User{std::string(display), user->names}});

  hooks::HookOutcome submitted =
      hooks::run_event_hooks(context.hooks, hooks::kUserPromptSubmit, json{{"prompt", prompt}},
                             context.tools.project, cancel);
  // A refused prompt stays visible in the transcript, yet the model never sees it, since the
  // message is added only further down.
  if (submitted.refusal) {
    add_notice(context, session, "hook_blocked", *submitted.refusal);
    return;
  }
  if (!submitted.notes.empty()) add_hook_output(user->message, submitted.notes);
  // Must run before the new message is added, so that this turn's own images stay in the requests.
  strip_attached_images(session.messages);
  session.messages.push_back(std::move(user->message));
  // Saved before the first request, so the prompt is on disk while the model is still answering.
  save_session_now(context, session);

  std::vector<session::Change> turn_changes;
  // Stands in when the host gives no permission state, because the prompt builder needs a
  // reference.
  Guarded<perms::PermissionState> no_permissions;
  Guarded<perms::PermissionState>& permissions =
      context.permissions ? *context.permissions : no_permissions;
  for (std::uint64_t steps = 0;; ++steps) {
    if (cancel.is_cancelled()) break;
    // Requests run for steps 0 to 59; the check at 60 ends the turn. Cancellation is tested first,
    // so a turn stopped at that point is reported as stopped only.
    if (steps == kMaxSteps) {
      add_notice(context, session, "max_steps");
      break;
    }
    // Checked at each step, because tool results can push the conversation over the budget in the
    // middle of a turn. Compaction needs a client of its own to call, hence the first test.
    if (context.client && over_context_budget(session.messages, context.context_length)) {
      CompactionContext compaction{
          context.context_length, context.max_output_tokens, context.model, *context.client,
          [&context](const session::AgentEvent& event) { send(context, event); }};
      compact_conversation(compaction, session, ForceCompaction::No, cancel);
    }

    std::string system = build_system_prompt(context.tools, context.instructions, permissions);
    // A new buffer per request, so it never holds text of an earlier reply.
    Guarded<std::string> buffer;
    auto reply = request_model_reply(build_tool_list(context.tools, mcp_tools(context)), context,
                                     system, session.messages, cancel, &buffer);
    if (!reply) {
      // Text that arrived before the failure is kept in both records. The message carries no tool
      // calls, so nothing waits for an answer.
      std::string partial = buffer.read_or({});
      if (!partial.empty()) {
        session.messages.push_back(session::Message{"assistant", partial, {}, std::nullopt});
        add_transcript_item(context, session, session::Item{session::item::Assistant{partial}});
      }
      // A cancelled request is no error to the person; end_turn adds the "stopped" notice for it.
      if (reply.error().code != base::kCancelled) {
        add_notice(context, session, reply.error().code, reply.error().message);
        send(context, session::event::Error{reply.error().code, reply.error().message});
      }
      break;
    }

    // Counted before the reply is judged, so an empty answer still adds to the totals.
    add_usage(session.totals,
              session::Totals{reply->prompt_tokens, reply->completion_tokens, reply->charge_usd});
    send(context, session::event::Usage{reply->prompt_tokens, reply->completion_tokens,
                                        reply->charge_usd, reply->model});
    if (reply->content.empty() && reply->tool_calls.empty()) {
      add_notice(context, session, "empty_answer");
      break;
    }
    // The reply must enter the messages before its calls run, since their results are appended
    // right after it.
    session.messages.push_back(
        session::Message{"assistant", reply->content, reply->tool_calls, std::nullopt});
    if (!reply->content.empty()) {
      add_transcript_item(context, session,
                          session::Item{session::item::Assistant{reply->content}});
    }
    if (reply->tool_calls.empty()) {
      // This finish reason means the token limit cut the answer short, so the person is told that
      // it is incomplete.
      if (reply->finish_reason == "length") add_notice(context, session, "length");
      break;
    }
    run_tool_calls(context, session, reply->tool_calls, cancel, turn_changes);
    // Comes after the whole round, so the saved session has an answer for each call of this reply.
    save_round(context, session, turn_changes);
  }
  end_turn(context, session, cancel, turn_changes);
}

}  // namespace

// The error text is copied out of the handler, and the reporting has its own try block: if
// building or sending the report throws as well, that is swallowed and the caller still gets a
// normal return.
void run_agent_turn(const TurnContext& context, session::Session& session, std::string_view display,
                    std::string_view prompt, std::span<const session::Attachment> attachments,
                    const CancelToken& cancel) {
  std::string what;
  try {
    run_turn_steps(context, session, display, prompt, attachments, cancel);
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown error";
  }
  // The turn ends here; what it did so far stays in the session.
  try {
    std::string text = fmt::format(fmt::runtime(kTurnFailedText), what);
    add_notice(context, session, std::string(kTurnFailedCode), text);
    send(context, session::event::Error{std::string(kTurnFailedCode), std::move(text)});
    session.updated = base::now_ms();
  } catch (...) {
  }
}

}  // namespace tarnix::agent
