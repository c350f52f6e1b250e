#pragma once
// The one error record of every call to the model service, and the texts
// the client itself produces.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tarnix::api {

struct ApiError {
  std::optional<uint64_t> retry_after;  // seconds, from a plain decimal `retry-after` header
  std::string code;
  std::string message;
  uint16_t status = 0;  // HTTP status; 502 for an error inside an event stream; 0 otherwise
  bool retryable = false;

  bool operator==(const ApiError&) const = default;
};

template <class T>
using ApiResult = base::Expected<T, ApiError>;

inline constexpr std::string_view kNetworkMessage =
    "Could not reach Tarnix. Check your internet connection.";
inline constexpr std::string_view kTimeoutMessage = "Tarnix took too long to answer.";
inline constexpr std::string_view kStoppedMessage = "Stopped.";
inline constexpr std::string_view kSignedOutMessage = "Sign in first.";
inline constexpr std::string_view kIdleMessage = "The model stopped answering.";
inline constexpr std::string_view kCutOffMessage = "The answer was cut off before it finished.";

// The codes of the errors raised here. An error the service sends keeps the
// code it came with.
inline constexpr base::ErrorCode kNetwork{"network"};
inline constexpr base::ErrorCode kSignedOut{"signed_out"};
inline constexpr base::ErrorCode kConnect{"connect"};
inline constexpr base::ErrorCode kHttpError{"http_error"};
inline constexpr base::ErrorCode kInterrupted{"interrupted"};

// Whether a request failed by taking too long.
enum class TimedOut : bool { No, Yes };

// `network`, status 0, retryable; the message tells a time-out apart.
ApiError network_error(TimedOut timed_out);
// `cancelled`, "Stopped.", status 0, not retryable.
ApiError cancelled_error();
// `signed_out`, "Sign in first.", status 0, not retryable.
ApiError signed_out_error();
// `connect` with the given message, status 0, not retryable.
ApiError connect_error(std::string message);
// Whether a request that ended early may be sent again.
enum class Retryable : bool { No, Yes };
// `interrupted` with the given message, status 0: a reply that ended early.
ApiError interrupted_error(std::string message, Retryable retryable);

// "Tarnix answered with status {}."
std::string status_message(uint16_t status);

// The error of a failed reply from its status and body text: the body's
// `error` object supplies `code`, `message` and `retryable` where it has them;
// otherwise `http_error`, the status message, and retryable for 429/502/503/504.
ApiError parse_api_error(uint16_t status, std::string_view body);

// A `retry-after` value: only visible ASCII and tabs, and the whole value an
// unsigned 64-bit decimal number with an optional leading `+`.
std::optional<uint64_t> parse_retry_after(std::string_view value);

// The error of a non-success reply: `retry_after` from the header (when one
// came), the body decoded as UTF-8 with replacement, then parse_api_error.
ApiError read_api_error(uint16_t status, const std::optional<std::string>& retry_after_header,
                        std::string_view body);

// {"code", "message", "status", "retryable"} in this order; no `retry_after`.
// Returned as compact JSON text, since the key order is not ascending.
std::string api_error_to_json_text(const ApiError& error);
// The same members as a JSON value (whose keys nlohmann keeps ascending).
nlohmann::json api_error_to_json(const ApiError& error);

}  // namespace tarnix::api
