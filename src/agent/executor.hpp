#pragma once
// Carries one tool call of a model reply from the raw call to its outcome:
// arguments, preparation, hooks, the permission decision, the approval
// question, the tool itself.

#include <string_view>

#include "agent/turn_context.hpp"
#include "base/cancel.hpp"
#include "session/message.hpp"

namespace tarnix::agent {

inline constexpr std::string_view kBadArgumentsText =
    "The arguments were not complete JSON. Send the call again, in smaller pieces if it was long.";
inline constexpr std::string_view kHookRefusedText = "A hook of the person refused this: {}";
inline constexpr std::string_view kPlanModeText =
    "Plan mode is on: nothing may be changed or run. Describe the plan and ask the person to "
    "switch modes.";
inline constexpr std::string_view kStoppedWhileAskingText = "Stopped by the person.";
inline constexpr std::string_view kDeniedWithFeedbackText =
    "The person refused this action and said: {}";
inline constexpr std::string_view kDeniedText =
    "The person refused this action. Do not try it again in another way; ask what they would like "
    "instead.";
inline constexpr std::string_view kUnknownToolText = "Unknown tool.";
inline constexpr std::string_view kHookSaysText = "\n\n[The person's hook says: {}]";
inline constexpr std::string_view kToolFailedText = "The tool failed inside Tarnix: {}";
// Characters of an MCP call's argument preview.
inline constexpr std::size_t kMcpPreviewChars = 4000;

// Never fails: every refusal and failure is an outcome with `ok` false and a
// sentence for the model; an exception thrown inside the call (by a tool, a
// hook, the helper runner) becomes kToolFailedText. Blocks the calling
// thread until the call is done.
ToolOutcome execute_tool_call(const TurnContext& context, const session::ToolCall& call,
                              const CancelToken& cancel);

}  // namespace tarnix::agent
