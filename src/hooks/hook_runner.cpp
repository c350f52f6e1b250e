/*
 * Runs the matching hooks in sequence and folds their exit codes and output into one HookOutcome.
 * The hooks of one call all read the same JSON text on standard input. Events without a tool take
 * the same path with an empty tool name.
 */
#include "hooks/hook_runner.hpp"

#include "base/utf8.hpp"
#include "exec/command_runner.hpp"
#include "json/writer.hpp"
#include "platform/system_rules.hpp"

namespace tarnix::hooks {

std::string hook_input_text(nlohmann::json input, std::string_view event,
                            std::string_view tool_name, const std::filesystem::path& project) {
  if (!input.is_object()) input = nlohmann::json::object();
  // Set after the caller's fields, so these values replace any that `input` already holds under
  // the same keys.
  input["hook_event_name"] = event;
  input["cwd"] = decode_lossy(platform::path_text(project));
  if (!tool_name.empty()) input["tool_name"] = decode_lossy(tool_name);
  return json::to_compact(input);
}

HookOutcome run_tool_hooks(const std::vector<HookRule>& rules, std::string_view event,
                           std::string_view tool_name, nlohmann::json input,
                           const std::filesystem::path& project, const CancelToken& cancel,
                           std::chrono::nanoseconds time_limit) {
  const std::string stdin_text = hook_input_text(std::move(input), event, tool_name, project);
  HookOutcome outcome;
  for (const HookRule& rule : rules) {
    if (!rule_applies(rule, event, tool_name)) continue;
    // After the person's stop no further command of theirs is started.
    if (cancel.is_cancelled()) break;
    auto ran = exec::run_command_line(rule.command, project, time_limit, cancel, stdin_text);
    if (!ran) {
      outcome.notes += "A hook could not run: " + ran.error().message + "\n";
      // A hook that cannot run neither refuses nor keeps the later hooks from running.
      continue;
    }
    std::string_view output = trim(ran->output);
    if (ran->exit_code == 0) {
      if (!output.empty()) outcome.notes += keep_tail(output, kHookOutputLimit) + "\n";
    } else if (ran->exit_code == kHookRefusalExitCode) {
      // The refusal is set even when the hook printed nothing, because its presence is what marks
      // the outcome as refused.
      outcome.refusal =
          output.empty() ? "A hook refused this." : keep_tail(output, kHookOutputLimit);
      // Later hooks are not run, but notes from earlier ones stay in the outcome.
      break;
    } else {
      // Other exit codes, such as 1, leave a note and let the next hook run.
      outcome.notes += "A hook failed: " + keep_tail(output, kHookFailureOutputLimit) + "\n";
    }
  }
  return outcome;
}

HookOutcome run_event_hooks(const std::vector<HookRule>& rules, std::string_view event,
                            nlohmann::json input, const std::filesystem::path& project,
                            const CancelToken& cancel, std::chrono::nanoseconds time_limit) {
  return run_tool_hooks(rules, event, {}, std::move(input), project, cancel, time_limit);
}

}  // namespace tarnix::hooks
