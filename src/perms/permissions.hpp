#pragma once
// The session's permission cell and the decision taken for each tool call:
// run it without a question, refuse it, or ask the person. Also the reader
// of the person's answer.

#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "json/node.hpp"
#include "session/front_end_records.hpp"
#include "session/settings.hpp"

namespace tarnix::perms {

using session::ApprovalKind;
using session::Mode;

// What a tool call gets when the permission lock is poisoned.
inline constexpr std::string_view kPermissionsUnavailable = "Permissions are unavailable.";

// One per session while the program runs; never saved. The host makes it
// with the defaults on the session's first turn and sets `mode` before each
// turn and on a mode change.
struct PermissionState {
  Mode mode = Mode::Ask;
  std::set<std::string> remembered;  // approval keys allowed with "always"

  bool operator==(const PermissionState&) const = default;
};

enum class Verdict { Run, Ask, Refuse };

// Whether a call carries a risk label.
enum class Risk : bool { No, Yes };
// Whether a call's approval key is among the remembered ones.
enum class Remembered : bool { No, Yes };

// The decision table: mode, kind, risk and whether the call is remembered.
Verdict decide(Mode mode, ApprovalKind kind, Risk risk, Remembered remembered);

// An "always" answer can be remembered: no risk label and a non-empty key.
// This is also the `rememberable` flag of the approval question.
bool is_rememberable(Risk risk, std::string_view key);

// A rememberable call whose key is among the remembered ones.
bool is_remembered(const PermissionState& state, Risk risk, std::string_view key);

// Locks the state once, reads the mode and the remembered keys and decides.
// A poisoned lock fails with kPermissionsUnavailable.
Result<Verdict> decide_call(Guarded<PermissionState>& permissions, ApprovalKind kind, Risk risk,
                            std::string_view key);

// After an "always" answer: adds the key when the call is rememberable.
// Returns whether it was added (false also for a poisoned lock).
bool remember(Guarded<PermissionState>& permissions, Risk risk, std::string_view key);

namespace decision {
struct Allow {
  bool operator==(const Allow&) const = default;
};
struct Always {
  bool operator==(const Always&) const = default;
};
struct Deny {
  std::string feedback;  // may be empty
  bool operator==(const Deny&) const = default;
};
}  // namespace decision

// The person's answer to an approval question.
using Decision = std::variant<decision::Allow, decision::Always, decision::Deny>;

// Reads {"answer": "allow" | "always" | "deny", "feedback": text}. `feedback`
// is read only with "deny" (absent means empty); other members are ignored.
Result<Decision> read_decision(const json::Node& node);

}  // namespace tarnix::perms
