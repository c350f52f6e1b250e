#pragma once
// A scripted stand-in for the model service, on real loopback HTTP.
//
// It listens on 127.0.0.1 (an ephemeral port unless one is given), serves
//   POST /v1/chat/completions   server-sent events, picked by the script's rules
//   GET  /v1/models             fixed reply
//   GET  /v1/usage              fixed reply
//   POST /api/v1/connect/start  fixed reply
//   POST /api/v1/connect/poll   scripted sequence of replies
// and logs every request (anything else gets 404 and is logged too).
// Each connection carries one request: nothing idles in keep-alive, so
// stopping never waits for a client.
//
// Script (JSON object; every key optional, unknown keys are an error):
//   "chat": [rule, ...]   tried in order; a request takes the first rule that
//                         matches and still has uses left. No rule: status 500,
//                         {"error":{"code":"fake_no_rule",...,"retryable":false}}.
//   "models", "usage", "connect_start": reply, or [reply, ...]
//   "connect_poll": [reply, ...]
//     A list is served in order, its last entry repeating. In "connect_poll"
//     a string S stands for {"body":{"status":S}}; anywhere an integer N
//     stands for {"status":N} with an empty body.
//     Defaults: models {"data":[]}; usage with zero counters; connect_start
//     {"device_code":"fake-device-code","user_code":"FAKE-CODE",
//      "url":"{{base_url}}/approve","interval":1,"expires_in":600};
//     connect_poll approved with key "sk-fake-key", user "Test User"
//     <test@example.com>, organization "Test Org".
//
// Rule: {"match": {...}, "times": N, "reply": reply}   (no "times": unlimited)
//   match keys, all of which must hold (none: matches every request):
//     "last_role"      the last message's role equals this
//     "last_content"   the last message's text contains this (for a list of
//                      content parts, their "text" values joined)
//     "tool_call_id"   the conversation ends with tool results (after its last
//                      non-tool message) and one of them answers this call id
//     "system"         the system message's text contains this
//     "tools"          every name listed is among the offered tools
//     "without_tools"  no name listed is among the offered tools
//     "model"          the request's model equals this
//     "max_tokens"     the request's max_tokens equals this
//
// Reply, fixed form: {"status": 200, "headers": {...} or [[name, value], ...],
//   "body": JSON value (written compact, type application/json) or string
//   (written as it is, type text/plain), "content_type": "..."}.
//   "{{base_url}}" in the body or a header value becomes base_url().
// Either form may also hold back its status line:
//     "stall": true        send nothing at all until the service stops
//     "stall_ms": N        ... or until N ms have passed
//
// Reply, stream form (status 200 and text/event-stream unless given):
//   "events": [event, ...]  written in order, nothing added; or the shorthand
//   "text", "reasoning", "tool_calls": [{"id" (default "call_1", "call_2", ...),
//   "name", "arguments": string or object}], "finish_reason" ("stop", or "tool_calls" when there
//   are tool calls; "" leaves it out), "usage": [prompt, completion], "charge", "model",
//   "piece_chars": N (text, reasoning and arguments cut into N-character
//   deltas), "done": false (leave out [DONE]); which expands to reasoning
//   deltas, text deltas, tool-call fragments (the first with index, id, type,
//   name), one last event with finish_reason/usage/charge/model, and [DONE].
//   Fault and framing options:
//     "eol": "\r\n"        line ending of every line (default "\n")
//     "write_bytes": N     every event is written in pieces of at most N bytes
//     "write_gap_ms": N    pause between two writes (split pieces included)
//   Events (each one chunk, "data: ..." followed by a blank line):
//     {"text": "Hel"}                           delta.content
//     {"reasoning": "..."}                      delta.reasoning_content
//     {"tool_call": fragment} / {"tool_calls": [fragment, ...]}
//        fragment: "index", "id", "name", "arguments" (string piece or object);
//        any other key (say "type") is copied into the fragment as it is
//     {"finish_reason": "stop"}, {"model": "m"}, {"usage": [10, 5]} or
//     {"usage": {...}}, {"charge": "0.0125"}    (these keys combine into one event)
//     {"error": {"code": ..., "message": ..., "retryable": ...}}
//     {"data": value}     any payload: JSON written compact, a string as it is
//     {"done": true}      data: [DONE]
//     {"raw": "..."}      exact bytes, no framing (comments, event: lines, CRLF)
//     {"stall": true}     send nothing more until the service stops
//     {"stall_ms": N}     send nothing for N ms
//     {"cut": true}       close the connection (no terminating chunk)
//   Any writing event may carry "split_at": [byte offsets] to write its bytes
//   in several pieces, for example inside a UTF-8 character or between CR and LF.
//
// Example:
//   {"chat": [
//     {"match": {"last_content": "read a.txt"}, "times": 1,
//      "reply": {"text": "Reading.", "tool_calls":
//                [{"id": "call_1", "name": "read_file", "arguments": {"path": "a.txt"}}],
//                "usage": [10, 5], "charge": "0.001", "piece_chars": 3}},
//     {"match": {"tool_call_id": "call_1"},
//      "reply": {"events": [{"text": "Do"}, {"text": "ne"}, {"cut": true}]}},
//     {"match": {"last_role": "user"}, "times": 2,
//      "reply": {"status": 429, "headers": {"Retry-After": "7"},
//                "body": {"error": {"code": "rate_limited", "message": "Slow down."}}}}],
//    "connect_poll": ["pending", 429, "pending",
//                     {"body": {"status": "approved", "key": "sk-test",
//                               "user": {"name": "A", "email": "a@x"},
//                               "organization": "Org"}}]}
//
// Script errors throw std::invalid_argument naming the place, for example
// "chat[1].reply.events[0]: unknown key \"txt\"".
//
// Log: requests() returns every request in arrival order. With a log file
// each request is also appended, on arrival, as one JSON line {"seq",
// "time_ms", "method", "path", "query", "headers" (lower-case names, repeats
// joined with ", "), "body" (text), "json" (body parsed, or null), "rule"};
// there the Authorization value reads "Bearer [redacted]".
//
// Linking tarnix_test_support (or tarnix_fake_model_service) also brings
// httplib with the compile definitions its Debian build was made with; code
// that includes <httplib.h> must be built with them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnix::testing {

// One request as the service received it.
struct RecordedRequest {
  uint64_t seq = 0;      // 1, 2, ... in arrival order
  uint64_t time_ms = 0;  // arrival, Unix milliseconds
  std::string method;
  std::string path;
  std::string query;                                         // raw text after '?', empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  int rule = -1;               // index of the chat rule that answered, -1 for none
  bool client_closed = false;  // writing the stream to the client failed

  // The first header of that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON; null when it is not JSON.
  nlohmann::json json() const;
};

class FakeModelService {
 public:
  struct Options {
    uint16_t port = 0;               // 0: an ephemeral port
    std::filesystem::path log_file;  // when set, each request is appended as one JSON line
  };

  FakeModelService() : FakeModelService(nlohmann::json::object()) {}
  // Starts listening at once. Throws std::invalid_argument for a bad script
  // and std::runtime_error when it cannot listen.
  explicit FakeModelService(const nlohmann::json& script) : FakeModelService(script, Options()) {}
  FakeModelService(const nlohmann::json& script, Options options);
  // Stops serving; replies that are stalled or pausing end at once.
  ~FakeModelService();
  FakeModelService(const FakeModelService&) = delete;
  FakeModelService& operator=(const FakeModelService&) = delete;

  // Reads a script file (JSON). Throws std::invalid_argument.
  static nlohmann::json read_script_file(const std::filesystem::path& path);

  uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Changing the script while serving; requests already answered keep their reply.
  void add_rule(const nlohmann::json& rule);  // appended after the existing rules
  void set_models(const nlohmann::json& replies);
  void set_usage(const nlohmann::json& replies);
  void set_connect_start(const nlohmann::json& replies);
  void set_connect_poll(const nlohmann::json& replies);  // restarts the sequence

  // A copy of the log, all requests or those to one path.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool wait_for_requests(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  struct State;  // defined with the server, kept out of this header

 private:
  std::unique_ptr<State> state_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Full path of the standalone program, `fake_model_service --script FILE
// [--port N] [--log FILE]`, which prints its port on the first line of its
// output and serves until SIGTERM or SIGINT, or until its standard input
// closes when that is a pipe or a socket.
std::filesystem::path fake_model_service_program();

}  // namespace tarnix::testing
