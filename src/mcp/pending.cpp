/*
 * Keeps the waiting requests in one locked map from id to one-shot sender. A stored sender is
 * moved out under the lock before it is used or dropped, so a reply and a close cannot both use
 * it. Closing is final, as nothing here clears the flag.
 */
#include "mcp/pending.hpp"

#include <utility>

#include "mcp/messages.hpp"

namespace tarnix::mcp {

Result<ReplyReceiver> PendingReplies::insert(uint64_t id) {
  auto [sender, receiver] = one_shot<nlohmann::json>();
  std::optional<ReplySender> replaced;  // closed after the lock is released
  {
    auto state = TRY(state_.lock());
    State& s = *state;
    if (s.closed) {
      if (s.reason) sender.send(failed_reply(id, *s.reason));
      return std::move(receiver);  // else `sender` closes it on return
    }
    // try_emplace leaves its argument unmoved when the key exists, so `sender` is still whole and
    // can take over the slot below.
    auto [it, inserted] = s.slots.try_emplace(id, std::move(sender));
    if (!inserted) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(sender);
    }
  }
  return std::move(receiver);
}

std::optional<ReplySender> PendingReplies::take(uint64_t id) {
  auto state = state_.lock();
  if (!state) return std::nullopt;
  auto it = (*state)->slots.find(id);
  if (it == (*state)->slots.end()) return std::nullopt;
  std::optional<ReplySender> sender(std::move(it->second));
  (*state)->slots.erase(it);
  return sender;
}

void PendingReplies::remove(uint64_t id) {
  take(id);
}

void PendingReplies::close(std::optional<std::string> reason) {
  std::map<uint64_t, ReplySender> closing;  // closed after the lock is released
  {
    auto state = state_.lock();
    if (!state) return;
    (*state)->closed = true;
    (*state)->reason = reason;
    // Emptied under the same lock that sets `closed`: a concurrent insert either lands in
    // `closing` or sees the flag, so no waiter is left behind.
    closing.swap((*state)->slots);
  }
  if (reason) {
    for (auto& [id, sender] : closing) sender.send(failed_reply(id, *reason));
  }
}

std::size_t PendingReplies::size() const {
  auto state = state_.lock();
  return state ? (*state)->slots.size() : 0;
}

bool route_reply(PendingReplies& pending, const nlohmann::json& message) {
  if (!message.is_object() || message.contains("method")) return false;
  auto id = plain_id(message);
  if (!id) return false;
  auto sender = pending.take(*id);
  return sender && sender->send(message);
}

}  // namespace tarnix::mcp
