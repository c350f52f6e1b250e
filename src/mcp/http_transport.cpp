#include "mcp/http_transport.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/http_client.hpp"
#include "base/guarded.hpp"
#include "base/utf8.hpp"
#include "mcp/messages.hpp"
#include "session/project_paths.hpp"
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
  return Error(std::string(kTimedOutCode), "The MCP server did not answer in time.");
}

class StreamableHttpTransport final : public HttpTransport {
 public:
  StreamableHttpTransport(std::string address, std::map<std::string, std::string> headers)
      : address_(std::move(address)),
        headers_(std::move(headers)),
        client_(std::make_shared<api::HttpClient>()) {}

  Result<std::optional<nlohmann::json>> post(const nlohmann::json& message,
                                             std::optional<uint64_t> awaited_id, Deadline deadline,
                                             const CancelToken* cancel) override;

 private:
  std::string address_;                         // normalised
  std::map<std::string, std::string> headers_;  // ascending by name, values expanded
  std::shared_ptr<api::HttpClient> client_;
  Guarded<std::optional<std::string>> session_id_;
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
      if (auto found = match_reply(trim(std::string_view(text).substr(5)), *awaited_id)) {
        reply = std::move(found);
        return true;
      }
    }
  }
};

Result<std::optional<nlohmann::json>> StreamableHttpTransport::post(
    const nlohmann::json& message, std::optional<uint64_t> awaited_id, Deadline deadline,
    const CancelToken* cancel) {
  api::HttpRequest request;
  request.method = "POST";
  request.url = address_;
  request.headers = {
      "accept: application/json, text/event-stream",
      header_line("mcp-protocol-version", kProtocolVersion),
      "content-type: application/json",
  };
  for (const auto& [name, value] : headers_) {
    if (auto problem = header_problem(name, value)) {
      return fail(fmt::format("The MCP server could not be reached: {}", *problem));
    }
    request.headers.push_back(header_line(name, value));
  }
  {
    auto slot = session_id_.lock();
    if (!slot) return fail(std::move(slot.error()));
    if (const auto& id = **slot) request.headers.push_back(header_line("mcp-session-id", *id));
  }
  request.body = message_text(message);

  if (deadline != kNoDeadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return fail(timed_out_error());
    request.timeout = left;
    request.connect_timeout = left;
  }

  Exchange exchange;
  exchange.awaited_id = awaited_id;
  request.on_head = [&](const api::HttpReply& head) {
    if (!head.success()) return false;
    if (auto id = head.header("mcp-session-id"); id && is_plain_field_text(*id)) {
      auto slot = session_id_.lock();
      if (!slot) {
        exchange.failure = std::move(slot.error());
        return false;
      }
      **slot = std::move(*id);
    }
    if (!awaited_id) return false;  // a notification's body is not read
    auto type = head.header("content-type");
    exchange.event_stream = type && is_plain_field_text(*type) && type->starts_with(kEventStream);
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    exchange.body.append(piece);
    if (exchange.body.size() > kMaxHttpBodyBytes) {
      exchange.too_much = true;
      return false;
    }
    return !(exchange.event_stream && exchange.scan_new_lines());
  };

  api::HttpReply reply = client_->send(request, cancel);
  if (exchange.failure) return fail(std::move(*exchange.failure));
  switch (reply.outcome) {
    case api::HttpOutcome::cancelled:
      return fail(Error(std::string(kCancelledCode), std::string(kCancelledText)));
    case api::HttpOutcome::send_failed:
      if (reply.timed_out && deadline != kNoDeadline) return fail(timed_out_error());
      return fail(fmt::format("The MCP server could not be reached: {}", reply.error));
    case api::HttpOutcome::body_failed:
    case api::HttpOutcome::idle:
      if (reply.timed_out && deadline != kNoDeadline) return fail(timed_out_error());
      return fail(reply.error);
    case api::HttpOutcome::complete:
    case api::HttpOutcome::stopped_by_reader:
      break;
  }
  if (!reply.success()) {
    return fail(fmt::format("The MCP server answered {}.", status_text(reply.status)));
  }
  if (!awaited_id) return std::optional<nlohmann::json>();
  if (exchange.too_much) return fail("The MCP server sent too much.");
  if (exchange.reply) return std::move(exchange.reply);
  if (auto whole = match_reply(decode_lossy(exchange.body), *awaited_id)) return whole;
  return fail("The MCP server sent no reply.");
}

}  // namespace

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
  for (const auto& [name, value] : headers) expanded[name] = session::expand_env_refs(value);
  return std::make_unique<StreamableHttpTransport>(address->href(), std::move(expanded));
}

}  // namespace tarnix::mcp
