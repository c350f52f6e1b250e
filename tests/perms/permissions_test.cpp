/*
 * Checks how a call is judged from the mode, the kind of call, its risk label and whether its key
 * was approved before. The first test covers the decision table by itself; the remembered-key
 * tests go through remember and decide_call, which share one locked PermissionState with the mode
 * and the key set. The last two tests read a person's answer from JSON and fix the exact error
 * texts.
 */
#include "perms/permissions.hpp"

#include <array>
#include <stdexcept>

#include <gtest/gtest.h>

#include "json/node.hpp"

namespace tarnix::perms {
namespace {

using K = ApprovalKind;
using M = Mode;
using V = Verdict;

// The verdicts of one mode. Nothing but the position in by_kind ties a verdict to its kind.
struct Row {
  Mode mode;
  std::array<Verdict, 5> by_kind;  // read, edit, command, network, mcp
};

// Calls without a risk label that are not remembered.
constexpr Row kTable[] = {
    {M::Ask, {V::Run, V::Ask, V::Ask, V::Ask, V::Ask}},
    {M::AcceptEdits, {V::Run, V::Run, V::Ask, V::Ask, V::Ask}},
    {M::Plan, {V::Run, V::Refuse, V::Refuse, V::Ask, V::Refuse}},
    {M::Auto, {V::Run, V::Run, V::Run, V::Run, V::Run}},
};

// Has to keep the column order of by_kind, since the test uses one index for both: index 2 is
// Command here and the command verdict there.
constexpr K kKinds[] = {K::Read, K::Edit, K::Command, K::Network, K::Mcp};

// Visits all 20 pairs of mode and kind, and derives the verdicts for risky and for remembered
// calls from the plain one instead of listing them.
TEST(Decide, TableByModeAndKind) {
  for (const Row& row : kTable) {
    for (size_t k = 0; k < 5; ++k) {
      SCOPED_TRACE(testing::Message() << "mode " << session::mode_name(row.mode) << ", kind "
                                      << session::approval_kind_name(kKinds[k]));
      // Refuse survives both adjustments below: an edit in plan mode stays refused with a risk
      // label and also when it is remembered.
      const Verdict plain = row.by_kind[k];
      EXPECT_EQ(decide(row.mode, kKinds[k], Risk::No, Remembered::No), plain);
      // A risk label turns run into ask; a remembered call turns ask into run.
      EXPECT_EQ(decide(row.mode, kKinds[k], Risk::Yes, Remembered::No),
                plain == V::Run ? V::Ask : plain);
      EXPECT_EQ(decide(row.mode, kKinds[k], Risk::No, Remembered::Yes),
                plain == V::Ask ? V::Run : plain);
    }
  }
}

// Joins both stages, so a syntax error and a wrong shape reach the test through the same Result.
Result<Decision> read(std::string_view text) {
  return read_decision(TRY(json::parse(text)));
}

TEST(RememberedKeys, AlwaysCoversLaterCallsWithTheSameKeyOnly) {
  Guarded<PermissionState> permissions;
  // Relies on the default state being in a mode that asks for commands; in auto mode this would
  // run already.
  EXPECT_EQ(decide_call(permissions, K::Command, Risk::No, "cmd:git status"), V::Ask);

  EXPECT_TRUE(remember(permissions, Risk::No, "cmd:git status"));
  EXPECT_EQ(decide_call(permissions, K::Command, Risk::No, "cmd:git status"), V::Run);
  EXPECT_EQ(decide_call(permissions, K::Command, Risk::No, "cmd:git log"), V::Ask);
  // Keys are compared with regard to case.
  EXPECT_EQ(decide_call(permissions, K::Command, Risk::No, "cmd:Git status"), V::Ask);
  // A risk label makes the call ask even though its key is remembered.
  EXPECT_EQ(decide_call(permissions, K::Command, Risk::Yes, "cmd:git status"), V::Ask);

  // A mode change keeps the keys; plan mode refuses even a remembered call.
  (*permissions.lock())->mode = M::Plan;
  // The guard used for the mode change is a temporary and is released at the end of its statement.
  // Kept in a variable, it would still hold the lock when decide_call needs it.
  EXPECT_EQ(decide_call(permissions, K::Command, Risk::No, "cmd:git status"), V::Refuse);
  (*permissions.lock())->mode = M::Ask;
  EXPECT_EQ(decide_call(permissions, K::Command, Risk::No, "cmd:git status"), V::Run);
}

TEST(RememberedKeys, RiskyOrKeylessCallsAreNeverRemembered) {
  Guarded<PermissionState> permissions;
  EXPECT_FALSE(remember(permissions, Risk::Yes, "cmd:git push"));
  EXPECT_FALSE(remember(permissions, Risk::No, ""));
  // A rejected key must leave no trace in the set, beyond the false that was returned.
  EXPECT_TRUE((*permissions.lock())->remembered.empty());

  // An empty key does not count as remembered, whatever the set holds.
  (*permissions.lock())->remembered.insert("");
  // Network calls ask in the default mode, so a hit on the empty key would show up as Run.
  EXPECT_EQ(decide_call(permissions, K::Network, Risk::No, ""), V::Ask);

  EXPECT_FALSE(is_rememberable(Risk::Yes, "edit"));
  EXPECT_FALSE(is_rememberable(Risk::No, ""));
  EXPECT_TRUE(is_rememberable(Risk::No, "edit"));
}

// The state is built directly with its key, without a call to remember.
TEST(RememberedKeys, PlanModeRefusesAnEditAfterAnAlways) {
  Guarded<PermissionState> permissions(PermissionState{M::Plan, {"edit"}});
  EXPECT_EQ(decide_call(permissions, K::Edit, Risk::No, "edit"), V::Refuse);
  EXPECT_EQ(decide_call(permissions, K::Network, Risk::No, "net:example.com"), V::Ask);
  EXPECT_EQ(decide_call(permissions, K::Read, Risk::No, ""), V::Run);
}

// Once an exception has passed through a held guard, even a read, which all four modes would run,
// comes back as an error.
TEST(RememberedKeys, PoisonedLockMakesPermissionsUnavailable) {
  Guarded<PermissionState> permissions;
  // The guard has a name so that it is still alive at the throw; a temporary would be released
  // before it and poison nothing.
  EXPECT_THROW(
      {
        auto held = permissions.lock();
        throw std::runtime_error("failed while holding the permissions");
      },
      std::runtime_error);

  auto verdict = decide_call(permissions, K::Read, Risk::No, "");
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().message, "Permissions are unavailable.");
  EXPECT_FALSE(remember(permissions, Risk::No, "edit"));
}

// Feedback is checked for a denial alone: the number 5 is ignored beside "always" but is an error
// beside "deny". Unknown fields are skipped, the order of fields is free, and a denial without
// feedback carries an empty text.
TEST(ReadDecision, Answers) {
  struct Case {
    const char* text;
    Decision expected;
  };
  const Case cases[] = {
      {R"({"answer": "allow"})", decision::Allow{}},
      {R"({"answer": "always", "feedback": 5})", decision::Always{}},
      {R"({"answer": "allow", "extra": [1]})", decision::Allow{}},
      {R"({"answer": "deny"})", decision::Deny{""}},
      {R"({"feedback": "use the other file", "answer": "deny"})",
       decision::Deny{"use the other file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(ReadDecision, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Columns count from 1 and point at the offending value: in {"answer": "Allow"} its opening
  // quote is character 12. For a missing field the position is the closing brace, character 17.
  const Case cases[] = {
      {R"({"answer": "Allow"})",
       "unknown variant `Allow`, expected one of `allow`, `always`, `deny` at line 1 column 12"},
      {R"({"feedback": "x"})", "missing field `answer` at line 1 column 17"},
      {R"({"answer": "deny", "feedback": 5})",
       "invalid type: integer `5`, expected a string at line 1 column 32"},
      {R"({"answer": "deny", "feedback": null})",
       "invalid type: null, expected a string at line 1 column 32"},
      {R"({"answer": true})",
       "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"("allow")",
       "invalid type: string \"allow\", expected internally tagged enum Decision at line 1 column "
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.message);
  }
}

}  // namespace
}  // namespace tarnix::perms
