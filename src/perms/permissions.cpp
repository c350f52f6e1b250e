/*
 * Decides whether a tool call runs, asks or is refused, and keeps the keys of "always" answers.
 * decide_call reads the mode and the remembered keys under one lock and passes them to decide,
 * which depends only on its arguments. Both remember and is_remembered go through is_rememberable,
 * so a call with a risk label is neither stored nor matched.
 */
#include "perms/permissions.hpp"

#include <array>

#include "json/fields.hpp"

namespace tarnix::perms {

Verdict decide(Mode mode, ApprovalKind kind, Risk risk, Remembered remembered) {
  // Tested before `remembered`, so an earlier "always" cannot let an edit, command or MCP call run
  // in Plan mode.
  if (mode == Mode::Plan &&
      (kind == ApprovalKind::Edit || kind == ApprovalKind::Command || kind == ApprovalKind::Mcp)) {
    return Verdict::Refuse;
  }
  const bool has_risk = risk == Risk::Yes;
  if (remembered == Remembered::Yes || (kind == ApprovalKind::Read && !has_risk)) {
    return Verdict::Run;
  }
  if (mode == Mode::Auto) return has_risk ? Verdict::Ask : Verdict::Run;
  if (mode == Mode::AcceptEdits && kind == ApprovalKind::Edit && !has_risk) return Verdict::Run;
  return Verdict::Ask;
}

bool is_rememberable(Risk risk, std::string_view key) {
  return risk == Risk::No && !key.empty();
}

bool is_remembered(const PermissionState& state, Risk risk, std::string_view key) {
  return is_rememberable(risk, key) && state.remembered.contains(std::string(key));
}

Result<Verdict> decide_call(Guarded<PermissionState>& permissions, ApprovalKind kind, Risk risk,
                            std::string_view key) {
  auto state = permissions.lock();
  if (!state) return fail(std::string(kPermissionsUnavailable));
  return decide((*state)->mode, kind, risk, Remembered{is_remembered(**state, risk, key)});
}

bool remember(Guarded<PermissionState>& permissions, Risk risk, std::string_view key) {
  if (!is_rememberable(risk, key)) return false;
  auto state = permissions.lock();
  if (!state) return false;
  // False also for a key that is already in the set.
  return (*state)->remembered.emplace(key).second;
}

Result<Decision> read_decision(const json::Node& node) {
  static constexpr std::array<std::string_view, 3> kAnswers = {"allow", "always", "deny"};
  auto f = TRY(json::Fields::of(node, "internally tagged enum Decision"));
  // The case numbers are positions in kAnswers and must change along with its order.
  switch (TRY(json::read_tag(f, "answer", kAnswers))) {
    case 0:
      return decision::Allow{};
    case 1:
      return decision::Always{};
    default:
      break;
  }
  decision::Deny deny;
  TRY(json::read_fields(f, json::optional_field("feedback", deny.feedback)));
  return deny;
}

}  // namespace tarnix::perms
