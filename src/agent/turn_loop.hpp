#pragma once
// One request of the person from the prompt to the end of the agent's work:
// the model is asked, the tool calls of its reply run, their results go
// back, until it answers without tool calls or the turn is stopped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/turn_context.hpp"
#include "api/chat.hpp"
#include "base/cancel.hpp"
#include "base/guarded.hpp"
#include "session/front_end_records.hpp"
#include "session/message.hpp"
#include "session/session_record.hpp"
#include "session/transcript.hpp"

namespace tarnix::agent {

// Model replies asked for in one turn, compaction requests not counted.
inline constexpr std::uint64_t kMaxSteps = 60;
// Consecutive `task` calls that run at the same time.
inline constexpr std::size_t kTaskBatchLimit = 6;
// Bytes of a tool's output kept in its transcript item.
inline constexpr std::size_t kToolItemOutputLimit = 6000;

inline constexpr std::string_view kStoppedBeforeRunText = "Stopped by the person before this ran.";
inline constexpr std::string_view kTodosUpdatedText = "Task list updated.";
inline constexpr std::string_view kTodosInvalidText = "todos must be a list of {content, status}.";
inline constexpr std::string_view kHookAdditionHeading = "\n\nAdded by the person's hook:\n";
// The notice and error event of a turn that an exception ended.
inline constexpr std::string_view kTurnFailedCode = "internal";
inline constexpr std::string_view kTurnFailedText = "Something went wrong inside Tarnix: {}";

// Runs one turn on `session`, which nothing else touches meanwhile. Reports
// through the context's sink; the host saves the session afterwards. An
// exception ends the turn with the notice and error event kTurnFailedCode;
// none leaves it.
void run_agent_turn(const TurnContext& context, session::Session& session, std::string_view display,
                    std::string_view prompt, std::span<const session::Attachment> attachments,
                    const CancelToken& cancel);

// One streamed reply: the system message, copies of `messages`, `tools`.
// Streamed pieces go to the sink (text also to `buffer`); with no buffer
// they are dropped.
api::ApiResult<api::ModelReply> request_model_reply(std::vector<nlohmann::json> tools,
                                                    const TurnContext& context,
                                                    std::string_view system,
                                                    std::span<const session::Message> messages,
                                                    const CancelToken& cancel,
                                                    Guarded<std::string>* buffer);

// Appends the item to the transcript and sends it as an `item` event.
void add_transcript_item(const TurnContext& context, session::Session& session,
                         const session::Item& item);

// Stamps `updated` and saves into the sessions folder, when there is one; a
// failed save is ignored.
void save_session_now(const TurnContext& context, session::Session& session);

// The `todo_write` tool: replaces the session's to-do list.
ToolOutcome read_todo_list(const TurnContext& context, session::Session& session,
                           const session::ToolCall& call);

session::Message tool_result_message(std::string_view call_id, std::string_view output);

}  // namespace tarnix::agent
