/*
 * Measures a conversation in bytes of JSON and shrinks it in place when it is too large. The
 * measuring functions build on message_json_size, and sums saturate instead of wrapping, so a huge
 * total can't look small. The shrinking functions go from mild to harsh: shorten old tool traffic,
 * turn image parts into text, then drop whole turns and cut texts. None of them keeps state, so
 * callers choose the order and the limit.
 */
#include "agent/budget.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "json/writer.hpp"

namespace tarnix::agent {

using session::Message;

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// {"note": ..., "path": the old arguments' text `path`, or null}.
std::string shortened_arguments(const std::string& arguments) {
  // The replacement stays valid JSON in every case: arguments that don't parse, aren't an object
  // or have no text path give a null path. Parsing runs with exceptions off, so broken input
  // yields a discarded value that fails is_object.
  nlohmann::json path = nullptr;
  auto old = nlohmann::json::parse(arguments, nullptr, false);
  if (old.is_object()) {
    auto it = old.find("path");
    if (it != old.end() && it->is_string()) path = *it;
  }
  return json::to_compact(nlohmann::json{{"note", kLongArgumentsNote}, {"path", path}});
}

}  // namespace

uint64_t base_budget(std::optional<uint64_t> context_length) {
  if (!context_length || *context_length == 0) return kMaxBaseBudget;
  uint64_t doubled = saturating_add(*context_length, *context_length);
  // A length of 8000 doubles to 16000 and is raised to 24000; 128000 gives 256000; 200000 gives
  // 400000 and is lowered to 380000.
  return std::clamp(doubled, kMinBaseBudget, kMaxBaseBudget);
}

uint64_t message_json_size(const Message& message) {
  try {
    return session::message_to_compact(message).size();
  } catch (const std::exception&) {
    return 0;
  }
}

uint64_t conversation_json_size(std::span<const Message> messages) {
  uint64_t total = 0;
  for (const auto& m : messages) total = saturating_add(total, message_json_size(m));
  return total;
}

uint64_t image_allowance(std::span<const Message> messages) {
  uint64_t total = 0;
  for (const auto& m : messages) {
    if (m.content.is_array()) total = saturating_add(total, message_json_size(m));
  }
  return total;
}

uint64_t context_budget(std::span<const Message> messages, std::optional<uint64_t> context_length) {
  uint64_t allowance = image_allowance(messages);
  // Without images this is just the base. With a base of 256000, an allowance of 100000 gives
  // 356000, while 500000 gives min(756000, 540000) = 540000.
  return std::min(saturating_add(allowance, base_budget(context_length)),
                  std::max(saturating_add(allowance, kImageHeadroom), kMaxBaseBudget));
}

bool over_context_budget(std::span<const Message> messages,
                         std::optional<uint64_t> context_length) {
  return conversation_json_size(messages) > context_budget(messages, context_length);
}

void prune_old_tool_outputs(std::vector<Message>& messages, size_t keep) {
  std::vector<size_t> tools;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].role == "tool") tools.push_back(i);
  }
  // Also guards the subtraction below, which would wrap for an unsigned size. With tool messages
  // at 2, 4 and 7 and keep 1, the boundary is 4, so messages 0 to 4 are shortened.
  if (tools.size() <= keep) return;
  size_t boundary = tools[tools.size() - keep - 1];
  for (size_t i = 0; i <= boundary; ++i) {
    Message& m = messages[i];
    if (m.role == "tool" && m.content.is_string() &&
        m.content.get_ref<const std::string&>().size() > kOldToolOutputMaxBytes) {
      m.content = std::string(kOldToolOutputNote);
    }
    for (auto& call : m.tool_calls) {
      if (call.function.arguments.size() > kToolArgumentsMaxBytes) {
        call.function.arguments = shortened_arguments(call.function.arguments);
      }
    }
  }
}

void strip_attached_images(std::vector<Message>& messages) {
  for (auto& m : messages) {
    if (!m.content.is_array()) continue;
    std::string text;
    bool first = true;
    for (const auto& part : m.content) {
      if (!part.is_object()) continue;
      auto it = part.find("text");
      if (it == part.end() || !it->is_string()) continue;
      // The flag, not text.empty(), decides on the separator, so an empty first text still gets
      // its line feed.
      if (!first) text += '\n';
      text += it->get_ref<const std::string&>();
      first = false;
    }
    text += '\n';
    text += kImageNote;
    m.content = std::move(text);
  }
}

void drop_oldest_turns(std::vector<Message>& messages, uint64_t limit) {
  while (messages.size() > 1 && conversation_json_size(messages) > limit) {
    // Searching from the second message makes each pass remove at least one. When no later user
    // message exists the loop stops, so the last turn survives whole.
    auto next_user = std::find_if(messages.begin() + 1, messages.end(),
                                  [](const Message& m) { return m.role == "user"; });
    if (next_user == messages.end()) break;
    messages.erase(messages.begin(), next_user);
  }
  if (messages.empty() || conversation_json_size(messages) <= limit) return;
  // A limit of 24000 over 10 messages gives 2400 bytes each; over 100 messages the quotient 240 is
  // raised to 400.
  uint64_t share = std::max(limit / messages.size(), kMinMessageShare);
  for (auto& m : messages) {
    if (!m.content.is_string()) continue;
    const auto& text = m.content.get_ref<const std::string&>();
    if (text.size() > share) m.content = base::keep_tail(text, share);
  }
}

}  // namespace tarnix::agent
