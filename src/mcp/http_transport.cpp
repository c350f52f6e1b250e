#include "mcp/http_transport.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/bounded_worker.hpp"
#include "base/guarded.hpp"
#include "base/utf8.hpp"
#include "http/http_client.hpp"
#include "json/node.hpp"
#include "mcp/messages.hpp"
#include "platform/environment.hpp"
#include "url/url.hpp"

namespace tarnix::mcp {

namespace {

constexpr std::string_view kEventStream = "text/event-stream";

// Printable ASCII, the blank and tabs only: a header value taken as it is.
bool is_plain_field_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether HTTP allows the header; a line break in either part would let the
// configuration add headers of its own making.
std::optional<std::string> header_problem(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
    return "invalid HTTP header name";
  }
  auto is_control = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  };
  if (std::any_of(value.begin(), value.end(), is_control)) {
    return fmt::format("invalid HTTP header value for '{}'", name);
  }
  return std::nullopt;
}

// The client takes "Name:" as "leave the header out", "Name;" as an empty one.
std::string header_line(std::string_view name, std::string_view value) {
  if (value.empty()) return fmt::format("{};", name);
  return fmt::format("{}: {}", name, value);
}

Error timed_out_error() {
  return Error::from_code(kTimedOut, "The MCP server did not answer in time.");
}

// How long the client waits for the server to take an answer to one of its
// requests, and for the end of a session.
constexpr std::chrono::seconds kSideExchangeLimit{10};

// The answers to the server's own requests that may wait for the worker; a
// server that asks faster than it takes the answers goes without the rest.
constexpr std::size_t kWaitingAnswers = 32;

// What one exchange sent and got, beside its result.
struct ExchangeNotes {
  std::optional<std::string> session_id;  // sent with the request
  std::optional<std::string> received;    // the usable session id of the response
  uint16_t status = 0;                    // of the response, when one came
};

// Where an exchange's session id comes from: the connection's slot (and a
// new id received goes there), or the notes alone (the handshake of a new
// session, which must not disturb the calls that still use the old one).
enum class SessionSlot { use, bypass };

// A new session being opened for the calls whose session was forgotten.
struct Renewal {
  explicit Renewal(std::string forgotten_) : forgotten(std::move(forgotten_)) {}

  const std::string forgotten;
  std::optional<Error> failure;  // written before `done` is set
  CancelToken done;
};

class StreamableHttpTransport final : public HttpTransport {
 public:
  StreamableHttpTransport(std::string address, std::map<std::string, std::string> headers,
                          std::unique_ptr<http::HttpClient> client, SessionRenewalLimits limits)
      : address_(std::move(address)),
        headers_(std::move(headers)),
        client_(std::move(client)),
        limits_(limits) {}

  // Ends the server's session, if it gave one.
  ~StreamableHttpTransport() override;

  // A request whose session the server no longer knows (404) waits for one
  // new session and is sent once more.
  Result<std::optional<nlohmann::json>> post(const nlohmann::json& message,
                                             std::optional<uint64_t> awaited_id, Deadline deadline,
                                             const CancelToken* cancel) override;

 private:
  Result<std::vector<std::string>> request_headers(
      const std::optional<std::string>& session_id) const;
  Result<std::optional<nlohmann::json>> exchange(const nlohmann::json& message,
                                                 std::optional<uint64_t> awaited_id,
                                                 Deadline deadline, const CancelToken* cancel,
                                                 ExchangeNotes& notes,
                                                 SessionSlot slot = SessionSlot::use);
  // Waits, within the caller's deadline, until the session `forgotten` has
  // been replaced, starting the renewal unless one is under way.
  Result<void> await_renewal(const std::string& forgotten, Deadline deadline,
                             const CancelToken* cancel);
  // `initialize` and `notifications/initialized` for a new session, under
  // their own limits; the slot takes the new id only once both went through,
  // so a renewal that fails leaves the old id, and the next 404 renews again.
  void renew(Renewal& renewal, const CancelToken& stop);
  Result<void> open_new_session(std::optional<std::string>& id, const CancelToken& stop);
  void end_session(const std::string& id);

  std::string address_;                         // normalised
  std::map<std::string, std::string> headers_;  // ascending by name, values expanded
  std::unique_ptr<http::HttpClient> client_;
  const SessionRenewalLimits limits_;
  Guarded<std::optional<std::string>> session_id_;
  std::mutex renewal_mutex_;                      // taken before session_id_ when both are held
  std::shared_ptr<Renewal> renewal_;              // the one under way, behind renewal_mutex_
  base::BoundedWorker renewals_{1};               // runs the renewal
  base::BoundedWorker answers_{kWaitingAnswers};  // sends the answers to the server's requests
};

// What the callbacks of one exchange find in the response.
struct Exchange {
  std::optional<uint64_t> awaited_id;
  std::optional<Error> failure;  // from the session slot, or a reader that failed
  bool event_stream = false;
  std::string body;
  std::size_t scanned = 0;  // event stream: bytes of complete lines already looked at
  bool too_much = false;
  std::optional<nlohmann::json> reply;
  std::function<void(nlohmann::json)> answer;  // queues an answer to a request of the server

  // Tries each data line completed since the last look; true once the
  // awaited reply is found.
  bool scan_new_lines() {
    for (;;) {
      const auto feed = body.find('\n', scanned);
      if (feed == std::string::npos) return false;
      std::string_view line(body.data() + scanned, feed - scanned);
      scanned = feed + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::string text = decode_lossy(line);
      if (!text.starts_with("data:")) continue;
      auto value = json::parse_value(trim(std::string_view(text).substr(5)));
      if (!value) continue;
      if (is_reply_to(*value, *awaited_id)) {
        reply = std::move(*value);
        return true;
      }
      if (auto to_send = answer_to_server_request(*value)) answer(std::move(*to_send));
    }
  }

  // Runs a callback of the HTTP client, which must not see an exception: one
  // ends the exchange with its text.
  template <class Fn>
  bool guarded(Fn fn) noexcept {
    try {
      return fn();
    } catch (const std::exception& e) {
      failure =
          Error::from_text(std::string("The MCP server's answer could not be read: ") + e.what());
    } catch (...) {
      failure = Error::from_text("The MCP server's answer could not be read.");
    }
    return false;
  }
};

Result<std::vector<std::string>> StreamableHttpTransport::request_headers(
    const std::optional<std::string>& session_id) const {
  std::vector<std::string> headers = {
      "accept: application/json, text/event-stream",
      header_line("mcp-protocol-version", kProtocolVersion),
  };
  for (const auto& [name, value] : headers_) {
    if (auto problem = header_problem(name, value)) {
      return fail(fmt::format("The MCP server could not be reached: {}", *problem));
    }
    headers.push_back(header_line(name, value));
  }
  if (session_id) headers.push_back(header_line("mcp-session-id", *session_id));
  return headers;
}

StreamableHttpTransport::~StreamableHttpTransport() {
  // Nothing of the workers may outlive the client and the slot.
  renewals_.stop();
  answers_.stop();
  std::optional<std::string> live = session_id_.read_or(std::nullopt);
  if (live) end_session(*live);
}

void StreamableHttpTransport::end_session(const std::string& id) {
  auto headers = request_headers(id);
  if (!headers) return;
  http::HttpRequest request;
  request.method = "DELETE";
  request.url = address_;
  request.headers = std::move(*headers);
  request.timeout = kSideExchangeLimit;
  request.connect_timeout = kSideExchangeLimit;
  client_->send(request);  // a server that cannot end it lets the session expire
}

Result<std::optional<nlohmann::json>> StreamableHttpTransport::post(
    const nlohmann::json& message, std::optional<uint64_t> awaited_id, Deadline deadline,
    const CancelToken* cancel) {
  ExchangeNotes notes;
  auto result = exchange(message, awaited_id, deadline, cancel, notes);
  if (result || !awaited_id || !notes.session_id || notes.status != 404) return result;
  TRY(await_renewal(*notes.session_id, deadline, cancel));
  ExchangeNotes again;
  return exchange(message, awaited_id, deadline, cancel, again);
}

Result<void> StreamableHttpTransport::await_renewal(const std::string& forgotten, Deadline deadline,
                                                    const CancelToken* cancel) {
  std::shared_ptr<Renewal> renewal;
  {
    std::lock_guard lock(renewal_mutex_);
    {
      auto slot = TRY(session_id_.lock());
      if (*slot != forgotten) return {};  // already renewed
    }
    if (renewal_ && renewal_->forgotten == forgotten) {
      renewal = renewal_;
    } else {
      renewal = std::make_shared<Renewal>(forgotten);
      if (!renewals_.post([this, renewal](const CancelToken& stop) { renew(*renewal, stop); })) {
        return fail("The MCP server has forgotten the session, and a new one could not be opened.");
      }
      renewal_ = renewal;
    }
  }
  CancelToken wake;
  auto renewed = renewal->done.on_cancel([wake] { wake.cancel(); });
  CancelToken::Registration stopped;
  if (cancel != nullptr) stopped = cancel->on_cancel([wake] { wake.cancel(); });
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  wake.wait_for(deadline == kNoDeadline ? std::chrono::milliseconds::max() : left);
  if (renewal->done.is_cancelled()) {
    if (renewal->failure) return fail(*renewal->failure);
    return {};
  }
  if (cancel != nullptr && cancel->is_cancelled()) {
    return fail_code(base::kCancelled, std::string(kCancelledText));
  }
  return fail(timed_out_error());
}

Result<void> StreamableHttpTransport::open_new_session(std::optional<std::string>& id,
                                                       const CancelToken& stop) {
  ExchangeNotes notes;  // a new session's `initialize` carries no id
  const uint64_t request_id = next_id.fetch_add(1);
  auto initialized =
      exchange(request_message(request_id, "initialize", initialize_params()), request_id,
               Clock::now() + limits_.initialize, &stop, notes, SessionSlot::bypass);
  if (!initialized) {
    if (initialized.error().code == kTimedOut) return fail(timeout_text("initialize"));
    return fail(std::move(initialized.error()));
  }
  if (!*initialized) return fail("The MCP server sent no reply.");
  TRY(reply_outcome(**initialized));
  id = notes.received;

  ExchangeNotes told;
  told.session_id = id;
  auto sent =
      exchange(notification_message("notifications/initialized"), std::nullopt,
               Clock::now() + limits_.initialized_notification, &stop, told, SessionSlot::bypass);
  if (!sent) {
    if (id) end_session(*id);  // opened but never usable
    if (sent.error().code == kTimedOut) return fail(timeout_text("notifications/initialized"));
    return fail(std::move(sent.error()));
  }
  return {};
}

void StreamableHttpTransport::renew(Renewal& renewal, const CancelToken& stop) {
  std::optional<std::string> id;
  Result<void> opened = open_new_session(id, stop);
  {
    std::lock_guard lock(renewal_mutex_);
    if (opened) {
      if (auto slot = session_id_.lock()) {
        if (**slot == renewal.forgotten) **slot = std::move(id);
      } else {
        opened = fail(std::move(slot.error()));
      }
    }
    if (renewal_.get() == &renewal) renewal_.reset();
  }
  if (!opened) renewal.failure = std::move(opened.error());
  renewal.done.cancel();
}

Result<std::optional<nlohmann::json>> StreamableHttpTransport::exchange(
    const nlohmann::json& message, std::optional<uint64_t> awaited_id, Deadline deadline,
    const CancelToken* cancel, ExchangeNotes& notes, SessionSlot slot) {
  if (slot == SessionSlot::use) notes.session_id = *TRY(session_id_.lock());
  http::HttpRequest request;
  request.method = "POST";
  request.url = address_;
  request.headers = TRY(request_headers(notes.session_id));
  request.headers.insert(request.headers.begin() + 2, "content-type: application/json");
  request.body = message_text(message);

  if (deadline != kNoDeadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return fail(timed_out_error());
    request.timeout = left;
    request.connect_timeout = left;
  }

  // Answers to the server's own requests go out beside the stream, so that
  // a server waiting for one still sends the reply.
  Exchange state;
  state.awaited_id = awaited_id;
  state.answer = [this](nlohmann::json answer) {
    answers_.post([this, answer = std::move(answer)](const CancelToken& stop) {
      ExchangeNotes ignored;
      (void)exchange(answer, std::nullopt, Clock::now() + kSideExchangeLimit, &stop, ignored);
    });
  };
  request.on_head = [&](const http::HttpReply& head) {
    return state.guarded([&] {
      notes.status = head.status;
      if (!head.success()) return false;
      if (auto id = head.header("mcp-session-id"); id && is_plain_field_text(*id)) {
        notes.received = *id;
        if (slot == SessionSlot::use) {
          auto held = session_id_.lock();
          if (!held) {
            state.failure = std::move(held.error());
            return false;
          }
          **held = std::move(*id);
        }
      }
      if (!awaited_id) return false;  // a notification's body is not read
      auto type = head.header("content-type");
      state.event_stream = type && is_plain_field_text(*type) && type->starts_with(kEventStream);
      return true;
    });
  };
  request.on_body = [&](std::string_view piece) {
    return state.guarded([&] {
      state.body.append(piece);
      if (state.body.size() > kMaxHttpBodyBytes) {
        state.too_much = true;
        return false;
      }
      return !(state.event_stream && state.scan_new_lines());
    });
  };

  http::HttpReply reply = client_->send(request, cancel);
  if (reply.status != 0) notes.status = reply.status;
  if (state.failure) return fail(std::move(*state.failure));
  switch (reply.outcome) {
    case http::HttpOutcome::cancelled:
      return fail_code(base::kCancelled, std::string(kCancelledText));
    case http::HttpOutcome::send_failed:
      if (reply.timed_out && deadline != kNoDeadline) return fail(timed_out_error());
      return fail(fmt::format("The MCP server could not be reached: {}", reply.error));
    case http::HttpOutcome::body_failed:
    case http::HttpOutcome::idle:
      if (reply.timed_out && deadline != kNoDeadline) return fail(timed_out_error());
      return fail(reply.error);
    case http::HttpOutcome::complete:
    case http::HttpOutcome::stopped_by_reader:
      break;
  }
  if (!reply.success()) {
    return fail(fmt::format("The MCP server answered {}.", status_text(reply.status)));
  }
  if (!awaited_id) return std::optional<nlohmann::json>();
  if (state.too_much) return fail(std::string(kTooMuchText));
  if (state.reply) return std::move(state.reply);
  if (auto whole = match_reply(decode_lossy(state.body), *awaited_id)) return whole;
  return fail("The MCP server sent no reply.");
}

}  // namespace

std::string expand_env_refs(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) {
      out.append("${");
      pos = open + 2;
      continue;
    }
    const std::string var(text.substr(open + 2, close - open - 2));
    // A name holding `=` or NUL is no variable (the reader gives nothing).
    if (auto value = platform::environment_variable(var); value && base::is_valid_utf8(*value)) {
      out.append(*value);
    }
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

Result<std::unique_ptr<HttpTransport>> open_http_transport(
    std::string_view url, const std::map<std::string, std::string>& headers,
    SessionRenewalLimits renewal) {
  auto address = url::parse(url);
  if (!address) return fail(fmt::format("'{}' is not a web address.", url));
  const std::string host = address->host_string();
  const bool local = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  if (!(address->scheme == "https" || (address->scheme == "http" && local))) {
    return fail("An MCP address must start with https://.");
  }
  std::map<std::string, std::string> expanded;
  for (const auto& [name, value] : headers) expanded[name] = expand_env_refs(value);
  return std::make_unique<StreamableHttpTransport>(address->href(), std::move(expanded),
                                                   std::make_unique<http::HttpClient>(), renewal);
}

}  // namespace tarnix::mcp
