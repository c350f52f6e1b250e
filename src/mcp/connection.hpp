#pragma once
// One live MCP server (`McpConnection`) and the request steps on it. A
// connection is either stdio (a program spoken to through its standard input
// and output, one message per line) or HTTP (every message one exchange).
// Many requests may run at once on one connection, from any threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "mcp/pending.hpp"

namespace tarnix::mcp {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline constexpr Deadline kNoDeadline = Deadline::max();

// How a request ended without an answer: kTimedOut with timeout_text(method),
// or base::kCancelled with kCancelledText.
inline constexpr base::ErrorCode kTimedOut{"timed_out"};
inline constexpr std::string_view kCancelledText = "Stopped.";

// The server's standard input, as the stdio transport provides it. The
// implementation owns the input and whatever must end with it (the server
// process).
class ServerInput {
 public:
  virtual ~ServerInput() = default;
  // Writes and flushes every byte. Failures carry the system's text. When
  // `deadline` passes first it fails with kTimedOutCode and leaves the input
  // closed, so that no later message follows a partial line.
  virtual Result<void> write_all(std::string_view bytes, Deadline deadline) = 0;
};

// A first-come-first-served lock whose waits end at a deadline or a cancel.
class WriterLock {
 public:
  enum class Acquired { yes, timed_out, cancelled };
  Acquired lock(Deadline deadline, const CancelToken* cancel);
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::list<uint64_t> queue_;  // tickets in arrival order
  uint64_t next_ticket_ = 0;
  bool held_ = false;
};

// The server's input behind its writer lock. The transport owns it; the
// output reader holds it weakly, to answer the server's own requests.
struct ServerWriter {
  explicit ServerWriter(std::unique_ptr<ServerInput> input_) : input(std::move(input_)) {}

  std::unique_ptr<ServerInput> input;  // behind lock
  WriterLock lock;
};

struct StdioTransport {
  StdioTransport(std::unique_ptr<ServerInput> input, std::shared_ptr<PendingReplies> pending_)
      : writer(std::make_shared<ServerWriter>(std::move(input))), pending(std::move(pending_)) {}

  std::shared_ptr<ServerWriter> writer;
  std::shared_ptr<PendingReplies> pending;  // shared with the output reader
  std::atomic<uint64_t> next_id{1};         // 1, 2, 3, ... in the order requests start
};

// The HTTP kind: every message is one exchange, provided by the HTTP
// transport.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // One exchange of `message`. With an awaited id: the reply that
  // match_reply accepts. Without: nullopt once the server took it. Abandons
  // the exchange and fails with kTimedOutCode when `deadline` passes, with
  // kCancelledCode when `cancel` (if given) is set; other failures carry the
  // transport's own text.
  virtual Result<std::optional<nlohmann::json>> post(const nlohmann::json& message,
                                                     std::optional<uint64_t> awaited_id,
                                                     Deadline deadline,
                                                     const CancelToken* cancel) = 0;

  std::atomic<uint64_t> next_id{1};  // 1, 2, 3, ... in the order requests start
};

class McpConnection {
 public:
  explicit McpConnection(std::unique_ptr<StdioTransport> stdio) : transport_(std::move(stdio)) {}
  explicit McpConnection(std::unique_ptr<HttpTransport> http) : transport_(std::move(http)) {}

  // The transport of this connection's kind; nullptr for the other kind.
  StdioTransport* stdio() const;
  HttpTransport* http() const;

 private:
  std::variant<std::unique_ptr<StdioTransport>, std::unique_ptr<HttpTransport>> transport_;
};

// Sends a request and waits for its reply's outcome. On stdio the time limit
// counts from the end of the write (which is itself bounded by the limit); on
// HTTP it covers the whole exchange. Fails with the reply's error text,
// timeout_text(method), kStoppedText when the server's output ended, the
// transport's text, the poisoned-lock text, or kCancelledText (code
// kCancelledCode) when `cancel` is set first. A reply that is ready together
// with the deadline or the cancel wins.
Result<nlohmann::json> mcp_request(McpConnection& connection, std::string_view method,
                                   const nlohmann::json& params, std::chrono::milliseconds limit,
                                   const CancelToken* cancel = nullptr);

// Sends a notification. Without a deadline it waits as long as the
// transport takes; one that passes fails with timeout_text(method).
Result<void> mcp_notify(McpConnection& connection, std::string_view method,
                        Deadline deadline = kNoDeadline);

// Writes one message line to a stdio server, whole, under the writer lock.
Result<void> send_mcp_message(ServerWriter& writer, const nlohmann::json& message,
                              Deadline deadline = kNoDeadline, const CancelToken* cancel = nullptr);
inline Result<void> send_mcp_message(StdioTransport& transport, const nlohmann::json& message,
                                     Deadline deadline = kNoDeadline,
                                     const CancelToken* cancel = nullptr) {
  return send_mcp_message(*transport.writer, message, deadline, cancel);
}

}  // namespace tarnix::mcp
