/*
 * Sends requests and notifications to an MCP server over either transport. A stdio request
 * registers its id in the shared reply table, writes one line under the writer lock, then waits on
 * its slot until a reply, the time limit or a cancel ends the wait. An HTTP request is a single
 * exchange under one deadline. Both paths report time-outs and cancels with the same codes and
 * texts.
 */
#include "mcp/connection.hpp"

#include <algorithm>
#include <utility>

#include "mcp/messages.hpp"

namespace tarnix::mcp {

namespace {

// Now plus `limit`, with limits beyond a century meaning "none".
Deadline deadline_after(std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365 * 100);
  // Clamping first keeps the addition from overflowing the clock on a huge limit, and a negative
  // limit becomes a deadline of now.
  return Clock::now() + std::clamp(limit, std::chrono::milliseconds::zero(), kLongest);
}

std::chrono::milliseconds time_left(Deadline deadline) {
  // Rounded up, so 0.4 ms left waits 1 ms and does not end before the deadline; a deadline already
  // past gives zero.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds::zero());
}

Error timed_out(std::string_view method) {
  return Error::from_code(kTimedOut, timeout_text(method));
}

Error cancelled() {
  return Error::from_code(base::kCancelled, std::string(kCancelledText));
}

// A transport's own failure, with the time-limit and cancel texts put in.
Error request_error(Error error, std::string_view method) {
  if (error.code == kTimedOut) return timed_out(method);
  if (error.code == base::kCancelled) return cancelled();
  return error;
}

Result<nlohmann::json> stdio_request(StdioTransport& stdio, std::string_view method,
                                     const nlohmann::json& params, std::chrono::milliseconds limit,
                                     const CancelToken* cancel) {
  const uint64_t id = stdio.next_id.fetch_add(1);
  // The cancel callback below captures this pointer by value, which keeps the table alive for as
  // long as the callback exists.
  std::shared_ptr<PendingReplies> pending = stdio.pending;
  // Registered before the write, so that the reply cannot come first.
  auto slot = TRY(pending->insert(id));
  // A request stopped before it begins is not sent, so a quick reply
  // cannot win over the stop.
  if (cancel != nullptr && cancel->is_cancelled()) {
    // The id is already registered, so every early exit from here on has to take it out again.
    pending->remove(id);
    return fail(cancelled());
  }

  auto sent =
      send_mcp_message(stdio, request_message(id, method, params), deadline_after(limit), cancel);
  if (!sent) {
    pending->remove(id);
    return fail(std::move(sent.error()));
  }

  // The limit starts afresh after the write: with 30 s, a write that took 5 s still leaves 30 s
  // for the reply.
  const Deadline deadline = deadline_after(limit);
  CancelToken::Registration on_cancel;
  // Giving up closes the slot, which wakes the wait below.
  if (cancel != nullptr) on_cancel = cancel->on_cancel([pending, id] { pending->remove(id); });
  auto reply = slot.wait_for(time_left(deadline));
  on_cancel = {};

  if (!reply) {
    if (reply.error() == OneShotError::timeout) {
      pending->remove(id);  // a late reply is dropped by the reader
      return fail(timed_out(method));
    }
    // The slot closed without a reply, either through the cancel callback or because the output
    // ended; the token tells the two apart.
    if (cancel != nullptr && cancel->is_cancelled()) return fail(cancelled());
    return fail(std::string(kStoppedText));
  }
  return reply_outcome(*reply);
}

Result<nlohmann::json> http_request(HttpTransport& http, std::string_view method,
                                    const nlohmann::json& params, std::chrono::milliseconds limit,
                                    const CancelToken* cancel) {
  const uint64_t id = http.next_id.fetch_add(1);
  if (cancel != nullptr && cancel->is_cancelled()) return fail(cancelled());
  const Deadline deadline = deadline_after(limit);
  auto reply = http.post(request_message(id, method, params), id, deadline, cancel);
  if (!reply) return fail(request_error(std::move(reply.error()), method));
  // The exchange succeeded but brought no reply, which is an error for a request though not for a
  // notification.
  if (!*reply) return fail("The MCP server sent no reply.");
  return reply_outcome(**reply);
}

}  // namespace

WriterLock::Acquired WriterLock::lock(Deadline deadline, const CancelToken* cancel) {
  std::unique_lock<std::mutex> held(mutex_);
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  // The holder's ticket has left the queue, so the front is the longest waiter. With tickets 4 and
  // 5 queued, 5 keeps waiting after an unlock until 4 has had its turn or given up.
  auto my_turn = [&] { return !held_ && queue_.front() == ticket; };
  bool got;
  if (cancel != nullptr && deadline == kNoDeadline) {
    got = changed_.wait(held, cancel->stop_token(), my_turn);
  } else if (cancel != nullptr) {
    got = changed_.wait_until(held, cancel->stop_token(), deadline, my_turn);
  } else if (deadline == kNoDeadline) {
    changed_.wait(held, my_turn);
    got = true;
  } else {
    got = changed_.wait_until(held, deadline, my_turn);
  }
  if (!got) {
    // An abandoned ticket left in the queue would reach the front and block everyone behind it for
    // good.
    queue_.remove(ticket);
    held.unlock();
    changed_.notify_all();  // the next in line may be waiting behind this ticket
    return cancel != nullptr && cancel->is_cancelled() ? Acquired::cancelled : Acquired::timed_out;
  }
  queue_.pop_front();
  held_ = true;
  return Acquired::yes;
}

void WriterLock::unlock() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    held_ = false;
  }
  // Wakes every waiter because only the front ticket may proceed; waking a single one could pick
  // another, which would go back to sleep.
  changed_.notify_all();
}

StdioTransport* McpConnection::stdio() const {
  auto* p = std::get_if<std::unique_ptr<StdioTransport>>(&transport_);
  return p != nullptr ? p->get() : nullptr;
}

HttpTransport* McpConnection::http() const {
  auto* p = std::get_if<std::unique_ptr<HttpTransport>>(&transport_);
  return p != nullptr ? p->get() : nullptr;
}

Result<void> send_mcp_message(ServerWriter& writer, const nlohmann::json& message,
                              Deadline deadline, const CancelToken* cancel) {
  const std::string line = message_line(message);
  // Needed only for the time-out text; a message without a method gives an empty name.
  const std::string method = message.value("method", std::string());
  switch (writer.lock.lock(deadline, cancel)) {
    case WriterLock::Acquired::yes:
      break;
    case WriterLock::Acquired::timed_out:
      return fail(timed_out(method));
    case WriterLock::Acquired::cancelled:
      return fail(cancelled());
  }
  Result<void> written;
  {
    // Releases the lock on every way out, an exception from the write included.
    struct Unlock {
      WriterLock& lock;
      ~Unlock() { lock.unlock(); }
    } unlock{writer.lock};
    // The same deadline covers the wait for the lock and the write. A cancel ends only the former:
    // once begun, the write is not told of it.
    written = writer.input->write_all(line, deadline);
  }
  if (!written) return fail(request_error(std::move(written.error()), method));
  return {};
}

Result<nlohmann::json> mcp_request(McpConnection& connection, std::string_view method,
                                   const nlohmann::json& params, std::chrono::milliseconds limit,
                                   const CancelToken* cancel) {
  if (auto* stdio = connection.stdio()) return stdio_request(*stdio, method, params, limit, cancel);
  // A connection holds exactly one kind, so without stdio the HTTP pointer is the one set.
  return http_request(*connection.http(), method, params, limit, cancel);
}

Result<void> mcp_notify(McpConnection& connection, std::string_view method, Deadline deadline) {
  const nlohmann::json message = notification_message(method);
  if (auto* stdio = connection.stdio()) return send_mcp_message(*stdio, message, deadline);
  // With no awaited id, success means only that the server took the message.
  auto posted = connection.http()->post(message, std::nullopt, deadline, nullptr);
  if (!posted) return fail(request_error(std::move(posted.error()), method));
  return {};
}

}  // namespace tarnix::mcp
