#include "mcp/http_transport.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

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
// requests, and for the end of a session when a connection is dropped.
constexpr std::chrono::seconds kSideExchangeLimit{10};

// What one exchange sent and got, beside its result.
struct ExchangeNotes {
  std::optional<std::string> session_id;  // sent with the request
  uint16_t status = 0;                    // of the response, when one came
};

class StreamableHttpTransport final : public HttpTransport {
 public:
  StreamableHttpTransport(std::string address, std::map<std::string, std::string> headers,
                          std::unique_ptr<http::HttpClient> client)
      : address_(std::move(address)), headers_(std::move(headers)), client_(std::move(client)) {}

  // Ends the server's session, if it gave one.
  ~StreamableHttpTransport() override;

  // A request whose session the server no longer knows (404) starts one new
  // session and is sent once more.
  Result<std::optional<nlohmann::json>> post(const nlohmann::json& message,
                                             std::optional<uint64_t> awaited_id, Deadline deadline,
                                             const CancelToken* cancel) override;

 private:
  Result<std::vector<std::string>> request_headers(std::optional<std::string>* session_id);
  Result<std::optional<nlohmann::json>> exchange(const nlohmann::json& message,
                                                 std::optional<uint64_t> awaited_id,
                                                 Deadline deadline, const CancelToken* cancel,
                                                 ExchangeNotes& notes);
  // `initialize` and `notifications/initialized` again, unless another
  // request already replaced `forgotten`.
  Result<void> renew_session(const std::string& forgotten, Deadline deadline,
                             const CancelToken* cancel);

  std::string address_;                         // normalised
  std::map<std::string, std::string> headers_;  // ascending by name, values expanded
  std::unique_ptr<http::HttpClient> client_;
  Guarded<std::optional<std::string>> session_id_;
  std::mutex renewing_;  // one new session at a time
};

// What the callbacks of one exchange find in the response.
struct Exchange {
  std::optional<uint64_t> awaited_id;
  std::optional<Error> failure;  // from the session slot
  bool event_stream = false;
  std::string body;
  std::size_t scanned = 0;  // event stream: bytes of complete lines already looked at
  bool too_much = false;
  std::optional<nlohmann::json> reply;
  std::function<void(nlohmann::json)> answer;  // sends an answer to a request of the server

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
};

Result<std::vector<std::string>> StreamableHttpTransport::request_headers(
    std::optional<std::string>* session_id) {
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
  auto slot = TRY(session_id_.lock());
  if (const auto& id = *slot) headers.push_back(header_line("mcp-session-id", *id));
  if (session_id != nullptr) *session_id = *slot;
  return headers;
}

StreamableHttpTransport::~StreamableHttpTransport() {
  std::optional<std::string> session;
  auto headers = request_headers(&session);
  if (!headers || !session) return;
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
  TRY(renew_session(*notes.session_id, deadline, cancel));
  return exchange(message, awaited_id, deadline, cancel, notes);
}

Result<void> StreamableHttpTransport::renew_session(const std::string& forgotten, Deadline deadline,
                                                    const CancelToken* cancel) {
  std::lock_guard<std::mutex> one_at_a_time(renewing_);
  {
    auto slot = TRY(session_id_.lock());
    if (*slot != forgotten) return {};  // already renewed
    *slot = std::nullopt;
  }
  ExchangeNotes notes;
  const uint64_t id = next_id.fetch_add(1);
  auto initialized = TRY(exchange(request_message(id, "initialize", initialize_params()), id,
                                  deadline, cancel, notes));
  if (!initialized) return fail("The MCP server sent no reply.");
  TRY(reply_outcome(*initialized));
  TRY(exchange(notification_message("notifications/initialized"), std::nullopt, deadline, cancel,
               notes));
  return {};
}

Result<std::optional<nlohmann::json>> StreamableHttpTransport::exchange(
    const nlohmann::json& message, std::optional<uint64_t> awaited_id, Deadline deadline,
    const CancelToken* cancel, ExchangeNotes& notes) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = address_;
  request.headers = TRY(request_headers(&notes.session_id));
  request.headers.insert(request.headers.begin() + 2, "content-type: application/json");
  request.body = message_text(message);

  if (deadline != kNoDeadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return fail(timed_out_error());
    request.timeout = left;
    request.connect_timeout = left;
  }

  // Answers to the server's own requests go out beside the stream, so that
  // a server waiting for one still sends the reply; they end with the call.
  std::vector<std::jthread> answering;
  Exchange state;
  state.awaited_id = awaited_id;
  state.answer = [&](nlohmann::json answer) {
    const Deadline limit = std::min(deadline, Deadline(Clock::now() + kSideExchangeLimit));
    answering.emplace_back([this, answer = std::move(answer), limit] {
      ExchangeNotes ignored;
      (void)exchange(answer, std::nullopt, limit, nullptr, ignored);
    });
  };
  request.on_head = [&](const http::HttpReply& head) {
    notes.status = head.status;
    if (!head.success()) return false;
    if (auto id = head.header("mcp-session-id"); id && is_plain_field_text(*id)) {
      auto slot = session_id_.lock();
      if (!slot) {
        state.failure = std::move(slot.error());
        return false;
      }
      **slot = std::move(*id);
    }
    if (!awaited_id) return false;  // a notification's body is not read
    auto type = head.header("content-type");
    state.event_stream = type && is_plain_field_text(*type) && type->starts_with(kEventStream);
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    state.body.append(piece);
    if (state.body.size() > kMaxHttpBodyBytes) {
      state.too_much = true;
      return false;
    }
    return !(state.event_stream && state.scan_new_lines());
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
    std::string_view url, const std::map<std::string, std::string>& headers) {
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
                                                   std::make_unique<http::HttpClient>());
}

}  // namespace tarnix::mcp
