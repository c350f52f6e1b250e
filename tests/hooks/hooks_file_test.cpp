/*
 * Gives JSON texts to read_hooks_file and checks the rules it returns, its error messages and,
 * through rule_applies, which tool names a matcher accepts. Rules are reduced to pairs of event
 * and command, so that whole lists can be compared in order. No command is run here.
 */
#include "hooks/hooks_file.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using tarnix::hooks::HookRule;
using tarnix::hooks::read_hooks_file;
using tarnix::hooks::rule_applies;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Leaves the matcher out; tests that care about it look at the rule itself.
Pairs event_and_command(const std::vector<HookRule>& rules) {
  Pairs out;
  for (const auto& r : rules) out.emplace_back(r.event, r.command);
  return out;
}

Pairs read_pairs(const std::string& text) {
  auto rules = read_hooks_file(text);
  // An unreadable text also gives an empty list, which would equal a row that expects no rules;
  // this check is what tells the two apart.
  EXPECT_TRUE(rules) << rules.error().message;
  return rules ? event_and_command(*rules) : Pairs{};
}

}  // namespace

TEST(ReadHooksFile, RulesInEventThenEntryOrder) {
  // The events are out of order on purpose: rules come back as PreToolUse, PostToolUse,
  // UserPromptSubmit, Stop, whatever the file's order. Within an entry its own command goes before
  // those in its "hooks" list. A blank command is dropped, but " own " keeps its spaces.
  auto rules = read_hooks_file(R"({"hooks": {
    "Stop": [{"command": "s1"}],
    "PostToolUse": [{"command": "post"}],
    "PreToolUse": [
      {"matcher": "Bash", "command": " own ", "hooks": [{"command": "h1"}, {"command": "h2"}]},
      {"command": "   "},
      {"command": "pre2"}
    ],
    "UserPromptSubmit": [{"hooks": [{"command": "u1", "type": "command"}]}]
  }})");
  ASSERT_TRUE(rules) << rules.error().message;
  EXPECT_EQ(event_and_command(*rules), (Pairs{{"PreToolUse", " own "},
                                              {"PreToolUse", "h1"},
                                              {"PreToolUse", "h2"},
                                              {"PreToolUse", "pre2"},
                                              {"PostToolUse", "post"},
                                              {"UserPromptSubmit", "u1"},
                                              {"Stop", "s1"}}));
  // One compiled matcher per entry, shared by its rules.
  ASSERT_NE((*rules)[0].matcher, nullptr);
  // These compare pointers, not patterns: rules 0 to 2 come from the first entry and must hold the
  // same object.
  EXPECT_EQ((*rules)[0].matcher, (*rules)[1].matcher);
  EXPECT_EQ((*rules)[0].matcher, (*rules)[2].matcher);
  EXPECT_EQ((*rules)[3].matcher, nullptr);
}

TEST(ReadHooksFile, ValuesOfTheWrongKindCountAsAbsent) {
  // A wrong kind drops just the value it affects: among "echo", 1 and null, the one proper entry
  // still yields its rule. Event names are case-sensitive, so "pretooluse" counts for nothing.
  const std::pair<const char*, Pairs> cases[] = {
      {"[]", {}},
      {"{}", {}},
      {"null", {}},
      {R"({"hooks": [{"command": "x"}]})", {}},
      {R"({"hooks": {"PreToolUse": {"command": "x"}}})", {}},
      {R"({"hooks": {"pretooluse": [{"command": "x"}], "Other": [{"command": "y"}]}})", {}},
      {R"({"hooks": {"Stop": ["echo", 1, null, {"command": "ok"}]}})", {{"Stop", "ok"}}},
      {R"({"hooks": {"Stop": [{"command": 5, "hooks": {"command": "x"}}]}})", {}},
      {R"({"hooks": {"Stop": [{"hooks": ["x", {"command": ["y"]}, {"command": "z"}]}]}})",
       {{"Stop", "z"}}},
      {R"({"hooks": {"Stop": [{"command": "\t\u3000\n"}]}})", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_pairs(text), want) << text;

  // A matcher that is not text is none: the rule applies to every tool.
  auto rules = read_hooks_file(R"({"hooks": {"PreToolUse": [{"matcher": 3, "command": "x"}]}})");
  ASSERT_TRUE(rules && rules->size() == 1);
  EXPECT_EQ((*rules)[0].matcher, nullptr);
}

TEST(ReadHooksFile, Errors) {
  // Empty text, an unclosed object, text after the end and a trailing comma are all errors; blanks
  // after the end, checked below, are not.
  for (const char* text : {"", "{", R"({"hooks": {}} x)", "{\"a\": 1,}"}) {
    auto r = read_hooks_file(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message.starts_with("The hooks file is not valid: "))
        << r.error().message;
  }
  EXPECT_TRUE(read_hooks_file("{}\n \t"));

  // One bad matcher fails the whole file, even though the PreToolUse entry is fine, so a caller
  // does not get part of the rules.
  auto bad = read_hooks_file(R"({"hooks": {
    "PreToolUse": [{"command": "fine"}],
    "Stop": [{"matcher": "(", "command": "x"}]}})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Bad hook matcher '(': ")) << bad.error().message;
  // The message must be longer than its prefix, so that a reason follows the quoted matcher.
  EXPECT_GT(bad.error().message.size(), std::string("Bad hook matcher '(': ").size());
}

TEST(ReadHooksFile, MatchersCoverTheWholeNameIgnoringCase) {
  struct Case {
    const char* matcher;
    const char* tool;
    bool applies;
  };
  // "read" does not match "read_file", because the pattern must cover the whole name. The rows
  // with an empty tool stand for events that have none.
  const Case cases[] = {
      {"read_file|write_file", "read_file", true},
      {"read_file|write_file", "WRITE_FILE", true},
      {"read_file|write_file", "read_file2", false},
      {"read", "read_file", false},
      {"*", "anything", true},
      {"", "anything", true},
      {"mcp__.*", "mcp__files__list", true},
      {"Bash", "", false},
      {".*", "", true},
  };
  for (const auto& c : cases) {
    // The matcher goes into the JSON unescaped, so a row with a quote or a backslash would change
    // or break the text.
    std::string text = std::string(R"({"hooks": {"PreToolUse": [{"matcher": ")") + c.matcher +
                       R"(", "command": "x"}]}})";
    auto rules = read_hooks_file(text);
    ASSERT_TRUE(rules && rules->size() == 1) << c.matcher;
    EXPECT_EQ(rule_applies((*rules)[0], "PreToolUse", c.tool), c.applies)
        << c.matcher << " / " << c.tool;
    // The event has to match as well, even where the matcher accepts the tool.
    EXPECT_FALSE(rule_applies((*rules)[0], "PostToolUse", c.tool));
  }
}
