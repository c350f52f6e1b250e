/*
 * Sends a turn's events to the windows as `agent` events and brings a person's answer back to the
 * turn that waits for it. Asking parks a one-shot sender in the approvals table under the
 * question's id and gives the receiver to the turn. deliver_answer later reaches the same table
 * through the running session's entry, takes the sender out and sends the decision. Registration
 * comes before the event, so an answer cannot arrive ahead of its question.
 */
#include "app/session_sink.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

namespace tarnix::app {

SessionSink::SessionSink(EventSink& events, std::string session_id,
                         std::shared_ptr<WaitingApprovals> approvals)
    : events_(events), session_id_(std::move(session_id)), approvals_(std::move(approvals)) {
  // A null table is replaced with an empty one, so approvals() can dereference without a check.
  if (!approvals_) approvals_ = std::make_shared<WaitingApprovals>();
}

void SessionSink::send(const session::AgentEvent& event) {
  send_agent_event(*this, event);
}

OneShotReceiver<perms::Decision> SessionSink::ask(const session::ApprovalRequest& request) {
  return request_approval(*this, request);
}

void emit_session_event(const SessionSink& sink, const nlohmann::json& event) {
  try {
    nlohmann::json payload = {{"event", event}, {"session", sink.session_id()}};
    sink.events().emit("agent", JsonText::value(payload));
  } catch (const std::exception&) {
    // No window to take it; the turn goes on.
  }
}

void send_agent_event(const SessionSink& sink, const session::AgentEvent& event) {
  nlohmann::json written;
  try {
    written = session::agent_event_to_json(event);
  } catch (const std::exception&) {
    written = nullptr;
  }
  emit_session_event(sink, written);
}

OneShotReceiver<perms::Decision> request_approval(const SessionSink& sink,
                                                  const session::ApprovalRequest& request) {
  auto [sender, receiver] = one_shot<perms::Decision>();
  session::ApprovalRequest asked = request;
  {
    auto table = sink.approvals().lock();
    // Unregistered, the sender is dropped here: the wait ends as a denial.
    if (!table) return std::move(receiver);
    auto& waiting = **table;
    // The suffix is built from the original id: with "a" and "a-2" waiting, another "a" becomes
    // "a-3", not "a-2-2". The event carries the changed id, which the answer must name.
    for (int n = 2; waiting.contains(asked.id); ++n) asked.id = fmt::format("{}-{}", request.id, n);
    waiting.emplace(asked.id, std::move(sender));
  }
  nlohmann::json event = {{"kind", "approval"}};
  try {
    event["request"] = session::approval_request_to_json(asked);
  } catch (const std::exception&) {
    event["request"] = nullptr;
  }
  emit_session_event(sink, event);
  return std::move(receiver);
}

Result<void> deliver_answer(App& app, std::string_view session_id, std::string_view approval_id,
                            perms::Decision decision) {
  // This lock is held to the end, which keeps `entry` valid. The order is running sessions first,
  // then the session's own table.
  auto running = TRY(app.running_sessions.lock());
  auto entry = running->find(std::string(session_id));
  if (entry == running->end()) return fail(std::string(kNoLongerWaitingText));
  std::optional<OneShotSender<perms::Decision>> sender;
  {
    auto table = entry->second.approvals->lock();
    if (!table) return fail(std::string(kNoLongerWaitingText));
    auto found = (*table)->find(std::string(approval_id));
    if (found == (*table)->end()) return fail(std::string(kNoLongerWaitingText));
    // Taking the sender out under the lock means a second answer to the same id finds nothing.
    sender.emplace(std::move(found->second));
    (*table)->erase(found);
  }
  if (!sender->send(std::move(decision))) return fail(std::string(kNoLongerWaitingText));
  return {};
}

namespace handlers {

Answer answer(CommandContext& c) {
  auto done = deliver_answer(c.app, c.args.text("id"), c.args.text("approval"),
                             c.args.decision("decision"));
  if (!done) return reject(done.error().message);
  return JsonText::null();
}

}  // namespace handlers

}  // namespace tarnix::app
