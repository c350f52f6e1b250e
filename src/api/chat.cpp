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

using Json = nlohmann::json;

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

uint64_t counter(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_number_unsigned() ? v->get<uint64_t>() : 0;
}

// A number, or a string holding a decimal number; only finite values count.
std::optional<double> read_charge(const Json& value) {
  double charge = 0;
  if (value.is_number()) {
    charge = value.get<double>();
  } else if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), charge);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(charge)) return std::nullopt;
  return charge;
}

ToolCallDraft& draft_for(StreamState& state, const Json& fragment) {
  auto& drafts = state.drafts;
  uint64_t target = 0;
  const Json* index = member(fragment, "index");
  if (index && index->is_number_unsigned()) {
    target = index->get<uint64_t>();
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

void apply_fragment(StreamState& state, const Json& fragment) {
  if (!fragment.is_object()) return;
  ToolCallDraft& draft = draft_for(state, fragment);
  if (const std::string* id = string_member(fragment, "id"); id && !id->empty()) draft.id = *id;
  if (const Json* function = member(fragment, "function"); function && function->is_object()) {
    if (const std::string* name = string_member(*function, "name"); name && draft.name.empty()) {
      draft.name = *name;
    }
    if (const Json* arguments = member(*function, "arguments")) {
      if (arguments->is_string()) {
        draft.arguments += arguments->get_ref<const std::string&>();
      } else if (arguments->is_object()) {
        draft.arguments = tarnix::json::to_compact(*arguments);
      }
    }
  }
  for (const auto& [key, value] : fragment.items()) {
    if (key == "id" || key == "type" || key == "index" || key == "function") continue;
    draft.extra[key] = value;
  }
}

void apply_choice(StreamState& state, const Json& choice, const OutputSink& sink) {
  if (const std::string* finish = string_member(choice, "finish_reason")) {
    state.reply.finish_reason = *finish;
  }
  const Json* delta = member(choice, "delta");
  if (!delta || !delta->is_object()) return;
  if (const std::string* content = string_member(*delta, "content"); content) {
    state.reply.content += *content;
    if (!content->empty()) sink(OutputKind::text, *content);
  }
  const std::string* reasoning = string_member(*delta, "reasoning_content");
  if (!reasoning) reasoning = string_member(*delta, "reasoning");
  if (reasoning && !reasoning->empty()) sink(OutputKind::thinking, *reasoning);
  if (const Json* calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
    for (const Json& fragment : *calls) apply_fragment(state, fragment);
  }
}

// Decodes one complete line; an error ends the stream.
std::optional<ApiError> decode_line(StreamState& state, std::string_view raw,
                                    const OutputSink& sink) {
  std::string decoded = base::decode_lossy(raw);
  std::string_view line = base::trim(decoded);
  if (line.size() < 5 || !line.starts_with("data:")) return std::nullopt;
  std::string_view payload = base::trim(line.substr(5));
  if (payload == "[DONE]") {
    state.done = true;
    return std::nullopt;
  }
  auto parsed = tarnix::json::parse_value(payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& event = *parsed;

  if (const nlohmann::json* error = member(event, "error"); error && !error->is_null()) {
    return parse_api_error(502, payload);
  }
  if (const std::string* model = string_member(event, "model")) state.reply.model = *model;
  if (const nlohmann::json* usage = member(event, "usage"); usage && usage->is_object()) {
    state.reply.prompt_tokens = counter(*usage, "prompt_tokens");
    state.reply.completion_tokens = counter(*usage, "completion_tokens");
  }
  if (const nlohmann::json* extra = member(event, "tarnix"); extra && extra->is_object()) {
    if (const nlohmann::json* charge = member(*extra, "charge_usd")) {
      if (auto value = read_charge(*charge)) state.reply.charge_usd = *value;
    }
  }
  if (const nlohmann::json* choices = member(event, "choices");
      choices && choices->is_array() && !choices->empty()) {
    apply_choice(state, choices->front(), sink);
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
    return ApiError{std::nullopt, "interrupted", "The model sent an event line longer than 16 MiB.",
                    0, false};
  }
  return std::nullopt;
}

ApiResult<ModelReply> close_model_reply(StreamState& state) {
  if (!state.done && state.reply.finish_reason.empty()) {
    return std::unexpected(
        ApiError{std::nullopt, "interrupted", std::string(kCutOffMessage), 0, true});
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
