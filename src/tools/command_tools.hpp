#pragma once
// The tools that run programs: one command line in the foreground or as a
// background command, and reading from, writing to and stopping background
// commands by their id.

#include <array>
#include <chrono>
#include <string_view>

#include "base/cancel.hpp"
#include "tools/builtin_runner.hpp"
#include "tools/prepared_call.hpp"
#include "tools/tool_context.hpp"

namespace tarnix::tools {

// How long a background command is watched for its first output, and for its
// answer after a line of input.
inline constexpr std::chrono::seconds kBackgroundStartWait{3};
inline constexpr std::chrono::seconds kInputAnswerWait{5};

// A failed sandboxed command whose output holds one of these (case-sensitive),
// or one of the texts with which this system's sandbox blocks a write
// (platform::sandbox_facts), gets kSandboxNote.
inline constexpr std::array<std::string_view, 5> kAccessDeniedWords = {
    "denied", "Accès refusé", "EPERM", "EACCES", "UnauthorizedAccess"};
inline constexpr std::string_view kSandboxNote =
    "\n[The sandbox only allows writing inside the project. If the command must write "
    "elsewhere, call it again with unsandboxed: true.]";

// In the foreground: the output, then "\n[stopped: still running after {}
// seconds]", "\n[stopped by the person]" or "\n[exit code {}|unknown]"; ok
// only for exit code 0. `cancel` ends the command. In the background:
// "Running in the background as {id}.\n" and what the first seconds brought;
// `cancel` is not observed. Runs in the context's sandbox unless the action
// is unsandboxed.
ToolRunResult run_command_tool(const action::RunCommand& a, const ToolContext& context,
                               const CancelToken& cancel);

// What the command printed since the last look, waiting up to the action's
// wait; "Stopped." (not ok) when `cancel` is set first.
ToolRunResult process_output_tool(const action::ProcessOutput& a, const ToolContext& context,
                                  const CancelToken& cancel);

// Sends the text and a line feed to the command's input, then answers with
// what it printed within kInputAnswerWait.
ToolRunResult process_input_tool(const action::ProcessInput& a, const ToolContext& context);

// Tells the command to stop and answers "Stopped {id}." at once.
ToolRunResult process_kill_tool(const action::ProcessKill& a, const ToolContext& context);

}  // namespace tarnix::tools
