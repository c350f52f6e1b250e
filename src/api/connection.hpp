#pragma once
// The connection to the model service: its address, the API key and the
// HTTP client, with the authenticated requests made through it.

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api_error.hpp"
#include "api/chat.hpp"
#include "base/cancel.hpp"
#include "http/http_client.hpp"

namespace tarnix::api {

// The time the waits of the retry rule and of sign-in polling run on. Tests
// put in a clock of their own so that no wait takes real time.
class ApiClock {
 public:
  virtual ~ApiClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Waits `duration` or until the token fires; true when it fired.
  virtual bool wait(std::chrono::milliseconds duration, const CancelToken& cancel) = 0;
};

// The steady clock and the token's own timed wait.
ApiClock& system_clock();

inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr std::chrono::seconds kStreamIdleTimeout{180};

struct StreamOptions {
  ApiClock* clock = nullptr;  // system_clock() when null
  std::chrono::milliseconds idle_timeout = kStreamIdleTimeout;
};

// What every authenticated call needs. The key is a secret: it goes into the
// Authorization header and nowhere else.
class ApiConnection : public ModelClient {
 public:
  ApiConnection(std::string site, std::string api_key, http::HttpClientHandle client)
      : site(std::move(site)), api_key(std::move(api_key)), client(std::move(client)) {}

  std::string site;  // as site_url returns it, without a trailing "/"
  std::string api_key;
  http::HttpClientHandle client;
  StreamOptions stream_options;

  // stream_chat_completion with this connection.
  ApiResult<ModelReply> stream(const ChatRequest& request, const OutputSink& sink,
                               const CancelToken& cancel) override;
};

// The stored key with the current site_url and a new client; `signed_out`
// when no key is stored.
ApiResult<ApiConnection> connect_api();

// The body of a reply that came whole with a success status. A failure to
// send or to read the body is `network`; a non-success status is
// read_api_error of the reply (with an empty body when it was cut off).
ApiResult<std::string_view> whole_reply_body(const http::HttpReply& reply);

// GET {site}/v1{path} with the key, `Accept: application/json` and the
// limit kRequestTimeout. A failure to send, to read the body or to parse it as
// JSON is `network`; a non-success status is read_api_error of the reply.
ApiResult<nlohmann::json> api_get_json(const ApiConnection& connection, std::string_view path);

// POSTs the chat request to {site}/v1/chat/completions and streams the
// answer through `sink`. A retryable failure before anything was handed on
// is tried again up to three times, after 2, 4, 8 seconds or the reply's
// `retry-after` (at most 60). `cancel` ends the call at once with
// `cancelled`; kStreamIdleTimeout without a body piece ends it with
// `interrupted`.
ApiResult<ModelReply> stream_chat_completion(const ApiConnection& connection,
                                             const ChatRequest& request, const OutputSink& sink,
                                             const CancelToken& cancel);

// The wait before retry number `retry` (1-based) after `error`.
std::chrono::seconds retry_wait(const ApiError& error, unsigned retry);

}  // namespace tarnix::api
