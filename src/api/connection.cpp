/*
 * Sends the requests that carry the API key, both streamed chat answers and plain JSON reads, and
 * turns each way a reply can end into a value or an ApiError. A chat request is serialized once;
 * each attempt then feeds body pieces to parse_stream_chunk over a fresh StreamState and, if
 * nothing failed, ends in close_model_reply. The loop around the attempts decides on a retry from
 * the error and from whether output already reached the sink, since pieces handed on cannot be
 * taken back. JSON reads make a single attempt.
 */
#include "api/connection.hpp"

#include <algorithm>

#include "api/site.hpp"
#include "json/node.hpp"
#include "json/writer.hpp"
#include "session/api_key_store.hpp"

namespace tarnix::api {
namespace {

class SystemClock final : public ApiClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  bool wait(std::chrono::milliseconds duration, const CancelToken& cancel) override {
    return cancel.wait_for(duration);
  }
};

std::string bearer(const ApiConnection& connection) {
  return "Authorization: Bearer " + connection.api_key;
}

// The error of a reply whose status came but is not a success.
ApiError error_of_reply(const http::HttpReply& reply) {
  // A body that could not be read counts as empty.
  std::string_view body = reply.outcome == http::HttpOutcome::complete
                              ? std::string_view(reply.body)
                              : std::string_view();
  return read_api_error(reply.status, reply.header("retry-after"), body);
}

// One attempt of a chat completion; `output` is set before the first piece
// reaches the sink.
ApiResult<ModelReply> attempt_chat(const ApiConnection& connection, const std::string& body,
                                   const OutputSink& sink, const CancelToken& cancel,
                                   bool& output) {
  output = false;
  StreamState state;
  std::optional<ApiError> stream_error;
  // Thinking pieces count as output just as text does. Tool-call fragments do not pass through the
  // sink, so a stream cut off after nothing but those can still be retried; their drafts go away
  // with this attempt's state.
  OutputSink marked = [&](OutputKind kind, std::string_view piece) {
    output = true;
    sink(kind, piece);
  };

  http::HttpRequest request;
  request.method = "POST";
  request.url = connection.site + "/v1/chat/completions";
  request.headers = {bearer(connection), "Accept: text/event-stream",
                     "Content-Type: application/json"};
  request.body = body;
  request.idle_timeout = connection.stream_options.idle_timeout;
  request.on_body = [&](std::string_view piece) {
    stream_error = parse_stream_chunk(state, piece, marked);
    // False asks the client to stop reading, once "[DONE]" came or an event carried an error.
    return !stream_error && !state.done;
  };

  http::HttpReply reply = connection.client->send(request, &cancel);
  switch (reply.outcome) {
    case http::HttpOutcome::cancelled:
      return std::unexpected(cancelled_error());
    case http::HttpOutcome::send_failed:
      return std::unexpected(network_error(TimedOut{reply.timed_out}));
    default:
      break;
  }
  // The status outranks how the body ended: a 500 whose body then stalls is reported by its
  // status, not as an idle stream.
  if (!reply.success()) return std::unexpected(error_of_reply(reply));
  if (reply.outcome == http::HttpOutcome::idle) {
    // Not retryable even when nothing was output, so a silent stream costs one idle timeout rather
    // than one per attempt.
    return std::unexpected(interrupted_error(std::string(kIdleMessage), Retryable::No));
  }
  if (stream_error) return std::unexpected(*stream_error);
  // The body ended, reading it failed, or "[DONE]" came.
  return close_model_reply(state);
}

}  // namespace

ApiClock& system_clock() {
  static SystemClock clock;
  return clock;
}

ApiResult<ModelReply> ApiConnection::stream(const ChatRequest& request, const OutputSink& sink,
                                            const CancelToken& cancel) {
  return stream_chat_completion(*this, request, sink, cancel);
}

ApiResult<ApiConnection> connect_api() {
  auto key = session::read_api_key();
  if (!key) return std::unexpected(signed_out_error());
  return ApiConnection(site_url(), std::move(*key), http::new_api_http_client());
}

// The view points into `reply`, which must outlive it.
ApiResult<std::string_view> whole_reply_body(const http::HttpReply& reply) {
  if (reply.outcome == http::HttpOutcome::send_failed) {
    return std::unexpected(network_error(TimedOut{reply.timed_out}));
  }
  if (!reply.success()) return std::unexpected(error_of_reply(reply));
  if (reply.outcome != http::HttpOutcome::complete) {
    return std::unexpected(network_error(TimedOut{reply.timed_out}));
  }
  return std::string_view(reply.body);
}

ApiResult<nlohmann::json> api_get_json(const ApiConnection& connection, std::string_view path) {
  http::HttpRequest request;
  request.method = "GET";
  request.url = connection.site + "/v1" + std::string(path);
  request.headers = {bearer(connection), "Accept: application/json"};
  request.timeout = kRequestTimeout;

  http::HttpReply reply = connection.client->send(request);
  const std::string_view body = TRY(whole_reply_body(reply));
  auto value = json::parse_value(body);
  if (!value) return std::unexpected(network_error(TimedOut::No));
  return std::move(*value);
}

std::chrono::seconds retry_wait(const ApiError& error, unsigned retry) {
  // The cap on the shift keeps it in range for any retry number: retry 1 gives 2 seconds, retry 3
  // gives 8, and 6 or more give 64, cut to 60 below. A `retry_after` replaces this backoff even
  // when it is shorter.
  uint64_t seconds = error.retry_after ? *error.retry_after : uint64_t{1} << std::min(retry, 6u);
  return std::chrono::seconds(std::min<uint64_t>(seconds, 60));
}

ApiResult<ModelReply> stream_chat_completion(const ApiConnection& connection,
                                             const ChatRequest& request, const OutputSink& sink,
                                             const CancelToken& cancel) {
  ApiClock& clock =
      connection.stream_options.clock ? *connection.stream_options.clock : system_clock();
  const std::string body = json::to_compact(build_chat_request(request));
  unsigned retries = 0;
  while (true) {
    bool output = false;
    auto result = attempt_chat(connection, body, sink, cancel, output);
    if (result) return result;
    const ApiError& error = result.error();
    // `retries` counts the waits already made, so 0, 1 and 2 pass and a fourth failed attempt is
    // returned as it is.
    if (!error.retryable || output || retries > 2 || error.code == base::kCancelled) return result;
    ++retries;
    if (clock.wait(retry_wait(error, retries), cancel)) return std::unexpected(cancelled_error());
  }
}

}  // namespace tarnix::api
