/*
 * Turns the JSON text of a hooks file into a flat list of rules, and tells whether one rule
 * applies to an event and tool name. Reading goes through the events in `kHookEvents` order and
 * the entries of each in file order, compiling a matcher once per entry so that its rules share
 * it.
 */
#include "hooks/hooks_file.hpp"

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "json/node.hpp"

namespace tarnix::hooks {
namespace {

using Json = nlohmann::json;

using Type = Json::value_t;

// The member `key` of `object` when it is of the kind `type`; one of another
// kind counts as absent.
const Json* member(const Json& object, std::string_view key, Type type) {
  auto it = object.find(key);
  if (it == object.end() || it->type() != type) return nullptr;
  return &*it;
}

// An empty matcher and "*" apply to every tool: null.
Result<std::shared_ptr<const re2::RE2>> compile_matcher(const Json& entry) {
  const Json* text = member(entry, "matcher", Type::string);
  if (text == nullptr) return nullptr;
  const auto& m = text->get_ref<const std::string&>();
  if (m.empty() || m == "*") return nullptr;
  re2::RE2::Options options;
  options.set_log_errors(false);
  // The group keeps alternatives inside both anchors: `Edit|Write` becomes `(?i)^(?:Edit|Write)$`,
  // which takes "edit" but not "EditFile".
  auto regex = std::make_shared<const re2::RE2>("(?i)^(?:" + m + ")$", options);
  if (!regex->ok()) return fail("Bad hook matcher '" + m + "': " + regex->error());
  return regex;
}

void add_rule(std::vector<HookRule>& rules, std::string_view event,
              const std::shared_ptr<const re2::RE2>& matcher, const Json* command) {
  if (command == nullptr) return;
  const auto& line = command->get_ref<const std::string&>();
  // A blank command gives no rule; trimming is only for this test, and the untrimmed text is
  // stored.
  if (trim(line).empty()) return;
  rules.push_back(HookRule{std::string(event), matcher, line});
}

}  // namespace

bool rule_applies(const HookRule& rule, std::string_view event, std::string_view tool_name) {
  if (rule.event != event) return false;
  return rule.matcher == nullptr || re2::RE2::FullMatch(tool_name, *rule.matcher);
}

Result<std::vector<HookRule>> read_hooks_file(std::string_view bytes) {
  auto value = json::parse_value(bytes);
  if (!value) return fail("The hooks file is not valid: " + value.error().message);

  std::vector<HookRule> rules;
  // Valid JSON of another kind, such as `[]`, is an empty list of rules and not an error.
  if (!value->is_object()) return rules;
  const Json* events = member(*value, "hooks", Type::object);
  if (events == nullptr) return rules;

  for (std::string_view event : kHookEvents) {
    const Json* entries = member(*events, event, Type::array);
    if (entries == nullptr) continue;
    for (const Json& entry : *entries) {
      if (!entry.is_object()) continue;
      // Compiled before any command is looked at, so a bad matcher fails the whole read even in an
      // entry without commands.
      auto matcher = TRY(compile_matcher(entry));
      // An entry may hold its own command as well as a "hooks" list; its own rule comes first.
      add_rule(rules, event, matcher, member(entry, "command", Type::string));
      const Json* items = member(entry, "hooks", Type::array);
      if (items == nullptr) continue;
      for (const Json& item : *items) {
        if (item.is_object())
          add_rule(rules, event, matcher, member(item, "command", Type::string));
      }
    }
  }
  return rules;
}

}  // namespace tarnix::hooks
