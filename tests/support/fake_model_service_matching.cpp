/*
 * Tests a chat request's body against a rule's match, one condition after another, and gives up at
 * the first that fails. Conditions left unset are skipped. Roles, ids and names are read through a
 * helper that turns a missing or mistyped value into an empty string, so a malformed field does
 * not throw.
 */
#include "support/fake_model_service_matching.hpp"

#include <algorithm>
#include <set>

namespace tarnix::testing::fake {
namespace {

using json = nlohmann::json;

std::string text_of(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array()) {
    // Parts join with no separator: "ab" and "cd" give "abcd", so a search can span two parts.
    // Parts without a text string are skipped.
    for (const json& part : content) {
      if (part.is_object() && part.contains("text") && part["text"].is_string()) {
        out += part["text"].get<std::string>();
      }
    }
  }
  return out;
}

std::string string_at(const json& obj, const char* key) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_string())
    return obj[key].get<std::string>();
  return {};
}

}  // namespace

bool matches(const Match& m, const json& body) {
  if (!body.is_object()) return false;
  static const json kEmpty = json::array();
  const json& messages =
      body.contains("messages") && body["messages"].is_array() ? body["messages"] : kEmpty;
  const json& tools = body.contains("tools") && body["tools"].is_array() ? body["tools"] : kEmpty;
  const json last = messages.empty() ? json::object() : messages.back();
  if (m.last_role && string_at(last, "role") != *m.last_role) return false;
  if (m.last_content) {
    // Missing content fails even when the wanted text is empty.
    if (!last.is_object() || !last.contains("content")) return false;
    if (text_of(last["content"]).find(*m.last_content) == std::string::npos) return false;
  }
  if (m.tool_call_id) {
    bool found = false;
    // Walks back over the closing run of tool messages and stops at the first other role, so ids
    // from earlier turns don't count.
    for (auto it = messages.rbegin(); it != messages.rend() && string_at(*it, "role") == "tool";
         ++it) {
      if (string_at(*it, "tool_call_id") == *m.tool_call_id) found = true;
    }
    if (!found) return false;
  }
  if (m.system) {
    auto sys = std::find_if(messages.begin(), messages.end(),
                            [](const json& msg) { return string_at(msg, "role") == "system"; });
    // The first system message decides; later ones are not searched.
    if (sys == messages.end() || !sys->contains("content") ||
        text_of((*sys)["content"]).find(*m.system) == std::string::npos) {
      return false;
    }
  }
  std::set<std::string> offered;
  for (const json& t : tools) {
    if (t.is_object() && t.contains("function")) offered.insert(string_at(t["function"], "name"));
  }
  for (const auto& name : m.tools) {
    if (!offered.contains(name)) return false;
  }
  for (const auto& name : m.without_tools) {
    if (offered.contains(name)) return false;
  }
  if (m.model && string_at(body, "model") != *m.model) return false;
  if (m.max_tokens) {
    // Parsed JSON holds 1024 as unsigned but 1024.0 as a float, which fails.
    if (!body.contains("max_tokens") || !body["max_tokens"].is_number_unsigned() ||
        body["max_tokens"].get<uint64_t>() != *m.max_tokens) {
      return false;
    }
  }
  return true;
}

}  // namespace tarnix::testing::fake
