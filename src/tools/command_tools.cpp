/*
 * Runs command lines for the tools and turns each outcome into a ToolRunResult: a text and a flag
 * for success. A foreground run holds the caller until the runner returns, whereas a background
 * run hands back an id that the later calls pass to procs to read, write or stop the command.
 * Errors from those layers become not-ok results carrying their message. The background paths
 * dereference context.background, so it must be set before they are called.
 */
#include "tools/command_tools.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "exec/command_runner.hpp"
#include "platform/sandbox_facts.hpp"
#include "procs/background.hpp"

namespace tarnix::tools {
namespace {

ToolRunResult answer(Result<std::string> text) {
  if (!text) return ToolRunResult{std::move(text.error().message), false, {}};
  return ToolRunResult{std::move(*text), true, {}};
}

// The shared words, and the texts with which this system's own sandbox
// fails a write it blocks.
bool mentions_denied_access(std::string_view text) {
  const auto found = [&](std::string_view word) { return text.contains(word); };
  return std::ranges::any_of(kAccessDeniedWords, found) ||
         std::ranges::any_of(platform::sandbox_facts().blocked_write_texts, found);
}

ToolRunResult run_in_foreground(const action::RunCommand& a, const ToolContext& context,
                                const exec::SandboxSettings* sandbox, const CancelToken& cancel) {
  // Zero becomes 1 second and anything above kCommandTimeLimit is cut to it; the time-out message
  // reports this adjusted value, not the requested one.
  const std::uint64_t seconds = std::clamp<std::uint64_t>(a.timeout_seconds, 1, kCommandTimeLimit);
  auto ran = exec::run_command_line(a.command, context.project, std::chrono::seconds(seconds),
                                    cancel, std::nullopt, sandbox);
  if (!ran) return ToolRunResult{std::move(ran.error().message), false, {}};

  std::string out = std::move(ran->output);
  // A time-out or a stop is named ahead of the exit code, so the text tells why the command ended
  // even if an exit code is present.
  if (ran->timed_out) {
    out += fmt::format("\n[stopped: still running after {} seconds]", seconds);
  } else if (ran->stopped) {
    out += "\n[stopped by the person]";
  } else if (ran->exit_code) {
    out += fmt::format("\n[exit code {}]", *ran->exit_code);
  } else {
    out += "\n[exit code unknown]";
  }
  // An empty exit_code compares unequal to 0, so an unknown exit code counts as failure.
  const bool ok = ran->exit_code == 0;
  // The note suggests running unsandboxed, which makes sense only if a sandbox was in force; a
  // successful command that merely prints one of the words gets no note.
  if (sandbox && !ok && mentions_denied_access(out)) out += kSandboxNote;
  return ToolRunResult{std::move(out), ok, {}};
}

ToolRunResult run_in_background(const action::RunCommand& a, const ToolContext& context,
                                const exec::SandboxSettings* sandbox) {
  auto id =
      procs::start_background_command(*context.background, context.project, a.command, sandbox);
  if (!id) return ToolRunResult{std::move(id.error().message), false, {}};
  auto first = procs::wait_background_output(*context.background, context.project, *id,
                                             kBackgroundStartWait);
  if (!first) return ToolRunResult{std::move(first.error().message), false, {}};
  // Ok here means that the command was started and its first output read, not that it succeeded.
  return ToolRunResult{fmt::format("Running in the background as {}.\n{}", *id, *first), true, {}};
}

}  // namespace

ToolRunResult run_command_tool(const action::RunCommand& a, const ToolContext& context,
                               const CancelToken& cancel) {
  // Points into the context instead of copying the settings; null means no sandbox, because the
  // context has none or the action opted out.
  const exec::SandboxSettings* sandbox =
      context.sandbox && !a.unsandboxed ? &*context.sandbox : nullptr;
  return a.background ? run_in_background(a, context, sandbox)
                      : run_in_foreground(a, context, sandbox, cancel);
}

ToolRunResult process_output_tool(const action::ProcessOutput& a, const ToolContext& context,
                                  const CancelToken& cancel) {
  // Only the upper end is bounded, so a wait of 0 stays 0.
  const std::uint64_t seconds = std::min(a.wait_seconds, kOutputWaitLimit);
  return answer(procs::wait_background_output(*context.background, context.project, a.id,
                                              std::chrono::seconds(seconds), &cancel));
}

ToolRunResult process_input_tool(const action::ProcessInput& a, const ToolContext& context) {
  // Writes go straight to the pipe, so there is nothing left to flush after
  // them; the command's input lock is released before the wait.
  auto sent = procs::send_background_input(*context.background, context.project, a.id, a.text);
  if (!sent) return ToolRunResult{std::move(sent.error().message), false, {}};
  return answer(
      procs::wait_background_output(*context.background, context.project, a.id, kInputAnswerWait));
}

ToolRunResult process_kill_tool(const action::ProcessKill& a, const ToolContext& context) {
  auto killed = procs::kill_background_command(*context.background, context.project, a.id);
  if (!killed) return ToolRunResult{std::move(killed.error().message), false, {}};
  return ToolRunResult{fmt::format("Stopped {}.", a.id), true, {}};
}

}  // namespace tarnix::tools
