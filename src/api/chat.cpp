#include "api/chat.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.hpp"
#include "json/node.hpp"
#include "json/writer.hpp"

namespace tarnix::api {
namespace {

using Node = tarnix::json::Node;
using Kind = tarnix::json::Kind;

// A member of an object; of repeated keys the last one counts.
const Node* member(const Node& object, std::string_view key) {
  if (object.kind != Kind::Object) return nullptr;
  for (auto it = object.members.rbegin(); it != object.members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

bool is_object(const Node* node) {
  return node && node->kind == Kind::Object;
}

const std::string* string_member(const Node& object, std::string_view key) {
  const Node* v = member(object, key);
  return v && v->kind == Kind::String ? &v->text : nullptr;
}

uint64_t counter(const Node& object, std::string_view key) {
  const Node* v = member(object, key);
  return v ? v->as_u64().value_or(0) : 0;
}

// A number, or a string holding a decimal number; only finite values count.
std::optional<double> read_charge(const Node& value) {
  double charge = 0;
  if (value.kind == Kind::Number) {
    return value.as_f64();
  } else if (value.kind == Kind::String) {
    const auto& s = value.text;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), charge);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(charge)) return std::nullopt;
  return charge;
}

ToolCallDraft& draft_for(StreamState& state, const Node& fragment) {
  auto& drafts = state.drafts;
  uint64_t target = 0;
  const Node* index = member(fragment, "index");
  if (index && index->as_u64()) {
    target = *index->as_u64();
  } else if (!drafts.empty()) {
    const ToolCallDraft& last = drafts.back();
    const std::string* id = string_member(fragment, "id");
    bool new_call = id && !id->empty() && !last.id.empty() && last.id != *id;
    target = last.index;
    if (new_call && last.index < std::numeric_limits<uint64_t>::max()) target = last.index + 1;
  }
  // The index comes from the service: it names a draft, never a position.
  auto [at, fresh] = state.draft_positions.try_emplace(target, drafts.size());
  if (!fresh) return drafts[at->second];
  ToolCallDraft draft;
  draft.index = target;
  drafts.push_back(std::move(draft));
  return drafts.back();
}

void apply_fragment(StreamState& state, const Node& fragment) {
  if (fragment.kind != Kind::Object) return;
  ToolCallDraft& draft = draft_for(state, fragment);
  if (const std::string* id = string_member(fragment, "id"); id && !id->empty()) draft.id = *id;
  if (const Node* function = member(fragment, "function"); is_object(function)) {
    if (const std::string* name = string_member(*function, "name"); name && draft.name.empty()) {
      draft.name = *name;
    }
    if (const Node* arguments = member(*function, "arguments")) {
      if (arguments->kind == Kind::String) {
        draft.arguments += arguments->text;
      } else if (arguments->kind == Kind::Object) {
        draft.arguments = tarnix::json::to_compact(arguments->to_json());
      }
    }
  }
  for (const auto& [key, key_pos, value] : fragment.members) {
    if (key == "id" || key == "type" || key == "index" || key == "function") continue;
    draft.extra[key] = value.to_json();
  }
}

void apply_choice(StreamState& state, const Node& choice, const OutputSink& sink) {
  if (const std::string* finish = string_member(choice, "finish_reason")) {
    state.reply.finish_reason = *finish;
  }
  const Node* delta = member(choice, "delta");
  if (!is_object(delta)) return;
  if (const std::string* content = string_member(*delta, "content"); content) {
    state.reply.content += *content;
    if (!content->empty()) sink(OutputKind::text, *content);
  }
  const std::string* reasoning = string_member(*delta, "reasoning_content");
  if (!reasoning) reasoning = string_member(*delta, "reasoning");
  if (reasoning && !reasoning->empty()) sink(OutputKind::thinking, *reasoning);
  if (const Node* calls = member(*delta, "tool_calls"); calls && calls->kind == Kind::Array) {
    for (const Node& fragment : calls->items) apply_fragment(state, fragment);
  }
}

// Decodes one complete line; an error ends the stream. The event is parsed
// once, into the tree the fields are read from.
std::optional<ApiError> decode_line(StreamState& state, std::string_view raw,
                                    const OutputSink& sink) {
  std::string decoded;
  if (!base::is_valid_utf8(raw)) decoded = base::decode_lossy(raw);
  std::string_view line = base::trim(decoded.empty() ? raw : std::string_view(decoded));
  if (line.size() < 5 || !line.starts_with("data:")) return std::nullopt;
  std::string_view payload = base::trim(line.substr(5));
  if (payload == "[DONE]") {
    state.done = true;
    return std::nullopt;
  }
  if (!tarnix::json::parse_into(payload, state.event) || state.event.kind != Kind::Object) {
    return std::nullopt;
  }
  const Node& event = state.event;

  if (const Node* error = member(event, "error"); error && !error->is_null()) {
    return parse_api_error(502, payload);
  }
  if (const std::string* model = string_member(event, "model")) state.reply.model = *model;
  if (const Node* usage = member(event, "usage"); is_object(usage)) {
    state.reply.prompt_tokens = counter(*usage, "prompt_tokens");
    state.reply.completion_tokens = counter(*usage, "completion_tokens");
  }
  if (const Node* extra = member(event, "tarnix"); is_object(extra)) {
    if (const Node* charge = member(*extra, "charge_usd")) {
      if (auto value = read_charge(*charge)) state.reply.charge_usd = *value;
    }
  }
  if (const Node* choices = member(event, "choices");
      choices && choices->kind == Kind::Array && !choices->items.empty()) {
    apply_choice(state, choices->items.front(), sink);
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json build_chat_request(const ChatRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  body["max_tokens"] = request.max_tokens;
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& m : request.messages) messages.push_back(session::message_to_json(m));
  body["messages"] = std::move(messages);
  body["model"] = request.model;
  body["stream"] = true;
  if (!request.tools.empty()) body["tools"] = request.tools;
  return body;
}

std::optional<ApiError> parse_stream_chunk(StreamState& state, std::string_view bytes,
                                           const OutputSink& sink) {
  // The pending bytes hold no line feed, so only the new bytes are searched.
  size_t search = state.pending.size();
  state.pending.append(bytes);
  size_t start = 0;
  std::optional<ApiError> error;
  while (!error) {
    size_t feed = state.pending.find('\n', std::max(start, search));
    if (feed == std::string::npos) break;
    error =
        decode_line(state, std::string_view(state.pending).substr(start, feed + 1 - start), sink);
    start = feed + 1;
  }
  if (error) {
    state.pending.clear();  // the stream ends here
    return error;
  }
  state.pending.erase(0, start);
  if (state.pending.size() > kMaxEventLineBytes) {
    state.pending.clear();
    return interrupted_error("The model sent an event line longer than 16 MiB.", Retryable::No);
  }
  return std::nullopt;
}

ApiResult<ModelReply> close_model_reply(StreamState& state) {
  if (!state.done && state.reply.finish_reason.empty()) {
    return std::unexpected(interrupted_error(std::string(kCutOffMessage), Retryable::Yes));
  }
  std::stable_sort(
      state.drafts.begin(), state.drafts.end(),
      [](const ToolCallDraft& a, const ToolCallDraft& b) { return a.index < b.index; });
  ModelReply reply = std::move(state.reply);
  for (auto& draft : state.drafts) {
    session::ToolCall call;
    call.id = std::move(draft.id);
    call.type = std::move(draft.type);
    call.function.name = std::move(draft.name);
    call.function.arguments = std::move(draft.arguments);
    call.extra = std::move(draft.extra);
    reply.tool_calls.push_back(std::move(call));
  }
  state.drafts.clear();
  state.draft_positions.clear();
  state.pending.clear();
  return reply;
}

}  // namespace tarnix::api
