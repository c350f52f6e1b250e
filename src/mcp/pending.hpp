#pragma once
// The requests of one stdio connection that wait for their replies: request
// id -> one-shot reply slot. Requesters insert before they write; the reader
// of the server's output removes and delivers (route_reply), and closes the
// table when the output ends, which releases every waiter. The lock is held
// for one insertion, removal or clearing, never across a wait.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "base/one_shot.hpp"

namespace tarnix::mcp {

using ReplySender = OneShotSender<nlohmann::json>;
using ReplyReceiver = OneShotReceiver<nlohmann::json>;

class PendingReplies {
 public:
  // Registers a waiter for `id`; a slot already stored under it is closed.
  // Once the table is closed the slot comes back already closed. Fails with
  // the poisoned-lock text.
  Result<ReplyReceiver> insert(uint64_t id);

  // Removes the entry for `id` and hands back its sender; nullopt when there
  // is none (or the lock is poisoned).
  std::optional<ReplySender> take(uint64_t id);

  // Drops the entry for `id`, if any (a waiter that gave up).
  void remove(uint64_t id);

  // The server's output has ended: closes every slot, so each waiter learns
  // that no reply will come, and every later insert too. With `reason`, each
  // waiter (and every later insert) gets an error reply carrying it instead.
  // With a poisoned lock nothing changes.
  void close(std::optional<std::string> reason = std::nullopt);

  // Entries held now (0 when the lock is poisoned).
  std::size_t size() const;

 private:
  struct State {
    std::map<uint64_t, ReplySender> slots;
    bool closed = false;
    std::optional<std::string> reason;  // of the close
  };
  mutable Guarded<State> state_;
};

// Hands one message read from a stdio server to its waiter. Dropped without
// an answer: anything but an object, a request or notification of the server
// (any `method` member, null included), an `id` that is not a plain
// non-negative integer, an id nobody waits for (late, duplicate or never
// given out). True when it reached a waiter.
bool route_reply(PendingReplies& pending, const nlohmann::json& message);

}  // namespace tarnix::mcp
