#pragma once
// One streamed chat answer: the request, the sink for streamed pieces, the
// assembled reply, the server-sent-event reader, and the client interface
// the turn loop talks to.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_error.hpp"
#include "base/cancel.hpp"
#include "json/node.hpp"
#include "session/message.hpp"

namespace tarnix::api {

struct ChatRequest {
  std::string model;
  std::vector<session::Message> messages;  // system message first
  std::vector<nlohmann::json> tools;       // chat-completions tool definitions; may be empty
  uint32_t max_tokens = 0;
};

// {"max_tokens", "messages", "model", "stream": true, "tools"}; `tools` only
// when there are any.
nlohmann::json build_chat_request(const ChatRequest& request);

enum class OutputKind { text, thinking };

// Receives answer text and reasoning pieces in stream order; never empty.
using OutputSink = std::function<void(OutputKind kind, std::string_view piece)>;

struct ModelReply {
  std::string content;
  std::vector<session::ToolCall> tool_calls;  // by stream index
  std::string finish_reason;
  std::string model;
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
  double charge_usd = 0;

  bool operator==(const ModelReply&) const = default;
};

// A source of streamed answers. ApiConnection is the one that talks to the
// service; the turn loop can be given any other.
class ModelClient {
 public:
  virtual ~ModelClient() = default;
  virtual ApiResult<ModelReply> stream(const ChatRequest& request, const OutputSink& sink,
                                       const CancelToken& cancel) = 0;
};

// A tool call being assembled from stream fragments.
struct ToolCallDraft {
  uint64_t index = 0;
  std::string id;
  std::string type = "function";
  std::string name;
  std::string arguments;
  std::map<std::string, nlohmann::json> extra;
};

// The longest event line accepted; a longer one ends the stream.
inline constexpr size_t kMaxEventLineBytes = size_t{16} << 20;

// What one attempt has read so far.
struct StreamState {
  std::string pending;                // bytes after the last line feed
  ModelReply reply;                   // everything but tool_calls, which close_model_reply fills
  std::vector<ToolCallDraft> drafts;  // in order of creation
  // Stream index to position in `drafts`, so that a stream of many tool calls
  // is not searched once per fragment.
  std::map<uint64_t, size_t> draft_positions;
  bool done = false;  // "[DONE]" was read
  // The parts of an event read whole (usage, the charge, tool-call
  // fragments); its storage is reused for the next one, since events of one
  // stream share their shape.
  json::Node event;
};

// Appends `bytes` and decodes every complete line: `data:` lines only,
// "[DONE]", the payload's `error`, `model`, `usage`, `tarnix` charge and first
// choice. Returns the error that ends the stream, or nothing to go on.
std::optional<ApiError> parse_stream_chunk(StreamState& state, std::string_view bytes,
                                           const OutputSink& sink);

// The reply once reading stopped: `interrupted` when neither "[DONE]" nor a
// finish reason came; otherwise the reply with the tool calls sorted by index.
ApiResult<ModelReply> close_model_reply(StreamState& state);

}  // namespace tarnix::api
