#pragma once
// How the fake model service picks a chat rule: a rule's match, and the test
// of a chat request's body against it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnix::testing::fake {

// Every condition that is set must hold (none set: matches every request).
struct Match {
  std::optional<std::string> last_role, last_content, tool_call_id, system, model;
  std::vector<std::string> tools, without_tools;
  std::optional<uint64_t> max_tokens;
};

// True when the chat request's body (parsed JSON) meets the match.
bool matches(const Match& m, const nlohmann::json& body);

}  // namespace tarnix::testing::fake
