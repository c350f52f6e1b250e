/*
 * Turns the ways a model request can fail into ApiError records. Errors raised on the client's
 * side have fixed codes and status 0. For a failed HTTP reply, read_api_error repairs the body's
 * encoding, lets parse_api_error fill in the record and adds the wait time from the header. The
 * two JSON forms at the end carry the record onwards without that wait time.
 */
#include "api/api_error.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "json/node.hpp"
#include "json/writer.hpp"

namespace tarnix::api {

ApiError network_error(TimedOut timed_out) {
  return ApiError{std::nullopt, std::string(kNetwork.name()),
                  std::string(timed_out == TimedOut::Yes ? kTimeoutMessage : kNetworkMessage), 0,
                  true};
}

ApiError cancelled_error() {
  return ApiError{std::nullopt, std::string(base::kCancelled.name()), std::string(kStoppedMessage),
                  0, false};
}

ApiError signed_out_error() {
  return ApiError{std::nullopt, std::string(kSignedOut.name()), std::string(kSignedOutMessage), 0,
                  false};
}

ApiError connect_error(std::string message) {
  return ApiError{std::nullopt, std::string(kConnect.name()), std::move(message), 0, false};
}

ApiError interrupted_error(std::string message, Retryable retryable) {
  return ApiError{std::nullopt, std::string(kInterrupted.name()), std::move(message), 0,
                  retryable == Retryable::Yes};
}

std::string status_message(uint16_t status) {
  return fmt::format("Tarnix answered with status {}.", status);
}

// Defaults from the status come first, and each valid member of the body then replaces its own
// default. Status 503 with {"error":{"code":"busy"}} gives code "busy", the status message and
// retryable true.
ApiError parse_api_error(uint16_t status, std::string_view body) {
  ApiError error;
  error.status = status;
  error.code = kHttpError.name();
  error.message = status_message(status);
  error.retryable = status == 429 || status == 502 || status == 503 || status == 504;

  auto parsed = json::parse_value(body);
  // A body that is not JSON, such as a proxy's HTML page, leaves the defaults in place.
  if (!parsed || !parsed->is_object()) return error;
  auto e = parsed->find("error");
  if (e == parsed->end() || !e->is_object()) return error;
  // A member of the wrong type is ignored by itself; the others still count.
  if (auto c = e->find("code"); c != e->end() && c->is_string()) {
    error.code = c->get<std::string>();
  }
  if (auto m = e->find("message"); m != e->end() && m->is_string()) {
    error.message = m->get<std::string>();
  }
  // The service's word beats the status: a 429 with "retryable": false is not retried.
  if (auto r = e->find("retryable"); r != e->end() && r->is_boolean()) {
    error.retryable = r->get<bool>();
  }
  return error;
}

// "+30" gives 30. "-5", "1.5", "30 " and the HTTP date form all give nullopt.
std::optional<uint64_t> parse_retry_after(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // from_chars stops at the first character that is no digit, so the end check is what rejects
  // trailing text. A number beyond 64 bits sets ec.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

ApiError read_api_error(uint16_t status, const std::optional<std::string>& retry_after_header,
                        std::string_view body) {
  ApiError error = parse_api_error(status, base::decode_lossy(body));
  // A missing header and an unreadable one look the same to callers: retry_after stays empty.
  if (retry_after_header) error.retry_after = parse_retry_after(*retry_after_header);
  return error;
}

std::string api_error_to_json_text(const ApiError& error) {
  json::Writer w;
  w.begin_object()
      .key("code")
      .string(error.code)
      .key("message")
      .string(error.message)
      .field("status", uint64_t{error.status})
      .field("retryable", error.retryable)
      .end_object();
  return w.take();
}

nlohmann::json api_error_to_json(const ApiError& error) {
  return nlohmann::json{{"code", error.code},
                        {"message", error.message},
                        {"status", error.status},
                        {"retryable", error.retryable}};
}

}  // namespace tarnix::api
