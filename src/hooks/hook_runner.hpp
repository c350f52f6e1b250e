#pragma once
// Runs the hooks of one event, one after another, and joins what they say.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "hooks/hooks_file.hpp"

namespace tarnix::hooks {

// Each hook is ended when it runs longer than this.
inline constexpr std::chrono::seconds kHookTimeLimit{60};
// Output a hook adds to the notes or gives as its refusal, in bytes.
inline constexpr std::size_t kHookOutputLimit = 4'000;
// Output quoted when a hook fails, in bytes.
inline constexpr std::size_t kHookFailureOutputLimit = 500;
// The exit code with which a hook refuses what it was asked about.
inline constexpr int kHookRefusalExitCode = 2;

// What the hooks of one event said.
struct HookOutcome {
  std::string notes;                   // one or more lines per hook, each ending in "\n"
  std::optional<std::string> refusal;  // set when a hook ended with kHookRefusalExitCode
};

// The text a hook reads on standard input: `input` (an object; anything else
// counts as an empty one) with `hook_event_name`, `cwd` and, when `tool_name`
// is not empty, `tool_name` set, as compact JSON with keys ascending.
std::string hook_input_text(nlohmann::json input, std::string_view event,
                            std::string_view tool_name, const std::filesystem::path& project);

// Runs, in list order, every rule of `event` whose matcher takes `tool_name`,
// in `project` with the hook input on standard input and never sandboxed.
// Exit code 0 adds the trimmed output (its tail, behind the removal marker
// when cut) and "\n" to the notes; kHookRefusalExitCode refuses and ends the run;
// anything else adds "A hook failed: {}\n", and a hook that cannot start
// adds "A hook could not run: {}\n". Once `cancel` is set no further hook is
// started. Never fails; blocks the calling thread.
HookOutcome run_tool_hooks(const std::vector<HookRule>& rules, std::string_view event,
                           std::string_view tool_name, nlohmann::json input,
                           const std::filesystem::path& project, const CancelToken& cancel,
                           std::chrono::nanoseconds time_limit = kHookTimeLimit);

// run_tool_hooks for UserPromptSubmit and Stop: no tool name.
HookOutcome run_event_hooks(const std::vector<HookRule>& rules, std::string_view event,
                            nlohmann::json input, const std::filesystem::path& project,
                            const CancelToken& cancel,
                            std::chrono::nanoseconds time_limit = kHookTimeLimit);

}  // namespace tarnix::hooks
