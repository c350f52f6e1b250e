#pragma once
// The hooks file: command lines attached to the moments of a turn (the
// events of kHookEvents), read into an ordered list of rules.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace re2 {
class RE2;
}

namespace tarnix::hooks {

inline constexpr std::string_view kPreToolUse = "PreToolUse";
inline constexpr std::string_view kPostToolUse = "PostToolUse";
inline constexpr std::string_view kUserPromptSubmit = "UserPromptSubmit";
inline constexpr std::string_view kStop = "Stop";

// The events in the order their rules are listed.
inline constexpr std::array<std::string_view, 4> kHookEvents = {kPreToolUse, kPostToolUse,
                                                                kUserPromptSubmit, kStop};

// One command attached to one event.
struct HookRule {
  std::string event;
  // Whole-name, case-insensitive pattern for the tool name, shared by the
  // rules of one entry; null applies to every tool name.
  std::shared_ptr<const re2::RE2> matcher;
  std::string command;  // exactly as written in the file
};

// True when `rule` belongs to `event` (compared exactly) and its matcher is
// null or matches the whole `tool_name`.
bool rule_applies(const HookRule& rule, std::string_view event, std::string_view tool_name);

// Reads the text of one hooks file. Values of the wrong kind count as absent.
// Errors: "The hooks file is not valid: {}" (not one JSON value) and
// "Bad hook matcher '{}': {}" (a matcher that does not compile; the file then
// gives no rules).
Result<std::vector<HookRule>> read_hooks_file(std::string_view bytes);

}  // namespace tarnix::hooks
