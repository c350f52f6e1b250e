#pragma once
// The desktop side of an agent turn: the turn's events go to every window as
// `agent` events, and each permission question becomes an `approval` event
// plus a wait for the person's answer, which arrives through `answer`.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/turn_context.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "base/error.hpp"
#include "perms/permissions.hpp"
#include "session/front_end_records.hpp"

namespace tarnix::app {

inline constexpr std::string_view kNoLongerWaitingText = "This question is no longer waiting.";

// One per turn, shared between the turn task and the agent core. `events`
// must outlive the sink; `approvals` is the running turn's table.
class SessionSink final : public agent::AgentSink {
 public:
  SessionSink(EventSink& events, std::string session_id,
              std::shared_ptr<WaitingApprovals> approvals);

  void send(const session::AgentEvent& event) override;
  OneShotReceiver<perms::Decision> ask(const session::ApprovalRequest& request) override;

  EventSink& events() const { return events_; }
  const std::string& session_id() const { return session_id_; }
  WaitingApprovals& approvals() const { return *approvals_; }

 private:
  EventSink& events_;
  std::string session_id_;
  std::shared_ptr<WaitingApprovals> approvals_;
};

// Emits `agent` {"event": event, "session": the sink's session id}.
void emit_session_event(const SessionSink& sink, const nlohmann::json& event);

// The event written as its JSON object; null when it cannot be written.
void send_agent_event(const SessionSink& sink, const session::AgentEvent& event);

// Registers the question and emits its `approval` event. The receiver gets
// the person's answer; it sees the sender dropped (a denial with no feedback)
// when the table goes away or cannot be locked. When a question with the
// same id is still waiting, this one is asked under the id with "-2", "-3",
// ... appended, so that each answer reaches exactly one question.
OneShotReceiver<perms::Decision> request_approval(const SessionSink& sink,
                                                  const session::ApprovalRequest& request);

// Hands the decision to the session's waiting question and removes it.
Result<void> deliver_answer(App& app, std::string_view session_id, std::string_view approval_id,
                            perms::Decision decision);

// The handlers of the command table's rows of the same names.
namespace handlers {
Answer answer(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
