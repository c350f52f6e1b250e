#include "api/chat.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/utf8.hpp"
#include "json/lazy_reader.hpp"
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

// Whether a text is the given one; the comparison of a known length is
// compiled to a few loads rather than a call.
template <std::size_t N>
bool is_text(std::string_view text, const char (&name)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), name, N - 1) == 0;
}

// The parts of an event that the client reads, as spans of the payload: of
// repeated keys the last one counts, and a repeated choice or delta replaces
// everything read from the earlier one.
struct EventParts {
  // Each span is emptied on its own: one clearing of the whole struct
  // compiles to a string instruction whose start-up costs more than these
  // stores, once per event.
  EventParts() {
    error = model = usage = charge_holder = {};
    clear_choice();
  }

  std::string_view error, model, usage, charge_holder;
  std::string_view finish_reason, content, reasoning_content, reasoning, tool_calls;

  void clear_delta() { content = reasoning_content = reasoning = tool_calls = {}; }
  void clear_choice() {
    finish_reason = {};
    clear_delta();
  }
};

void read_delta(json::LazyReader& reader, EventParts& parts) {
  parts.clear_delta();
  if (!reader.enter_object()) {
    reader.skip();
    return;
  }
  std::string_view key;
  while (reader.next_member(key)) {
    std::string_view* part = is_text(key, "content")             ? &parts.content
                             : is_text(key, "reasoning_content") ? &parts.reasoning_content
                             : is_text(key, "reasoning")         ? &parts.reasoning
                             : is_text(key, "tool_calls")        ? &parts.tool_calls
                                                                 : nullptr;
    reader.skip(part);
  }
}

// Only the first choice is read; the others are checked and passed over.
void read_choices(json::LazyReader& reader, EventParts& parts) {
  parts.clear_choice();
  if (!reader.enter_array()) {
    reader.skip();
    return;
  }
  if (!reader.next_item()) return;
  if (reader.enter_object()) {
    std::string_view key;
    while (reader.next_member(key)) {
      if (is_text(key, "finish_reason")) {
        reader.skip(&parts.finish_reason);
      } else if (is_text(key, "delta")) {
        read_delta(reader, parts);
      } else {
        reader.skip();
      }
    }
  } else {
    reader.skip();
  }
  reader.leave();
}

// Reads the event as far as the client needs it; false when the payload is
// not a JSON object.
bool read_event(std::string_view payload, EventParts& parts) {
  json::LazyReader reader(payload);
  if (!reader.enter_object()) return false;
  std::string_view key;
  while (reader.next_member(key)) {
    if (is_text(key, "choices")) {
      read_choices(reader, parts);
      continue;
    }
    std::string_view* part = is_text(key, "error")    ? &parts.error
                             : is_text(key, "model")  ? &parts.model
                             : is_text(key, "usage")  ? &parts.usage
                             : is_text(key, "tarnix") ? &parts.charge_holder
                                                      : nullptr;
    reader.skip(part);
  }
  return reader.finish();
}

bool is_string_token(std::string_view text) {
  return text.starts_with('"');
}

bool is_object_token(std::string_view text) {
  return text.starts_with('{');
}

// The text of a `data:` line after the field name, white space trimmed as
// base::trim does; nothing for any other line. The usual line, the name at
// its start, one space after the colon and a line feed at its end, is
// settled without the full trim: taking off white space that the trim would
// take off anyway changes nothing it gives.
std::optional<std::string_view> data_payload(std::string_view text) {
  if (!text.starts_with("data:")) {
    text = base::trim(text);
    if (!text.starts_with("data:")) return std::nullopt;
  }
  std::string_view payload = text.substr(5);
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  if (payload.ends_with('\n')) payload.remove_suffix(1);
  if (payload.ends_with('\r')) payload.remove_suffix(1);
  const auto plain = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (!payload.empty() && plain(payload.front()) && plain(payload.back())) return payload;
  return base::trim(payload);
}

// Decodes one complete line; an error ends the stream. The event is read only
// as far as its parts are needed; the objects among them that are read
// member by member (usage, the charge, tool-call fragments) are parsed into
// the tree that `state.event` keeps for reuse.
std::optional<ApiError> decode_line(StreamState& state, std::string_view raw,
                                    const OutputSink& sink) {
  // The line is read as it came first: a payload that reads as JSON holds
  // only valid UTF-8, so only a line that fails is looked at again, with its
  // invalid sequences replaced.
  std::string decoded;
  std::string_view payload;
  EventParts parts;
  for (std::string_view text = raw;;) {
    const auto data = data_payload(text);
    if (!data) return std::nullopt;
    payload = *data;
    if (is_text(payload, "[DONE]")) {
      state.done = true;
      return std::nullopt;
    }
    if (read_event(payload, parts)) break;
    if (!decoded.empty() || base::is_valid_utf8(raw)) return std::nullopt;
    decoded = base::decode_lossy(raw);
    text = decoded;
    parts = {};
  }

  if (!parts.error.empty() && parts.error != "null") return parse_api_error(502, payload);
  std::string buffer;
  if (is_string_token(parts.model)) {
    // Every event names the model, mostly the same one.
    const std::string_view model = json::LazyReader::string_value(parts.model, buffer);
    std::string& kept = state.reply.model;
    if (kept.size() != model.size() || std::memcmp(kept.data(), model.data(), model.size()) != 0) {
      kept.assign(model);
    }
  }
  Node& tree = state.event;
  if (is_object_token(parts.usage) && json::parse_into(parts.usage, tree)) {
    state.reply.prompt_tokens = counter(tree, "prompt_tokens");
    state.reply.completion_tokens = counter(tree, "completion_tokens");
  }
  if (is_object_token(parts.charge_holder) && json::parse_into(parts.charge_holder, tree)) {
    if (const Node* charge = member(tree, "charge_usd")) {
      if (auto value = read_charge(*charge)) state.reply.charge_usd = *value;
    }
  }
  if (is_string_token(parts.finish_reason)) {
    state.reply.finish_reason = json::LazyReader::string_value(parts.finish_reason, buffer);
  }
  if (is_string_token(parts.content)) {
    const std::string_view content = json::LazyReader::string_value(parts.content, buffer);
    state.reply.content += content;
    if (!content.empty()) sink(OutputKind::text, content);
  }
  const std::string_view reasoning = is_string_token(parts.reasoning_content)
                                         ? parts.reasoning_content
                                     : is_string_token(parts.reasoning) ? parts.reasoning
                                                                        : std::string_view();
  if (!reasoning.empty()) {
    const std::string_view text = json::LazyReader::string_value(reasoning, buffer);
    if (!text.empty()) sink(OutputKind::thinking, text);
  }
  if (parts.tool_calls.starts_with('[') && json::parse_into(parts.tool_calls, tree)) {
    for (const Node& fragment : tree.items) apply_fragment(state, fragment);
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
  std::optional<ApiError> error;
  // A line begun in an earlier piece is completed in the pending bytes; the
  // lines wholly inside this piece are read where they are, and only the
  // bytes after its last line feed are kept.
  size_t start = 0;
  if (!state.pending.empty()) {
    const size_t feed = bytes.find('\n');
    if (feed == std::string_view::npos) {
      state.pending.append(bytes);
      start = bytes.size();
    } else {
      state.pending.append(bytes.substr(0, feed + 1));
      error = decode_line(state, state.pending, sink);
      state.pending.clear();
      start = feed + 1;
    }
  }
  while (!error && start < bytes.size()) {
    if (bytes[start] == '\n') {  // the empty line after each event holds nothing to decode
      ++start;
      continue;
    }
    const size_t feed = bytes.find('\n', start);
    if (feed == std::string_view::npos) {
      state.pending.assign(bytes.substr(start));
      break;
    }
    error = decode_line(state, bytes.substr(start, feed + 1 - start), sink);
    start = feed + 1;
  }
  if (error) {
    state.pending.clear();  // the stream ends here
    return error;
  }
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
