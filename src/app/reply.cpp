/*
 * Builds command answers as JSON text and wraps them by plain concatenation, so text handed over
 * as raw must already be one valid JSON value.
 */
#include "app/reply.hpp"

#include "json/writer.hpp"

namespace tarnix::app {

JsonText JsonText::value(const nlohmann::json& v) {
  return JsonText{json::to_compact(v)};
}

JsonText JsonText::string(std::string_view s) {
  // Starts from empty text because the default is "null", which the appended string would
  // otherwise follow.
  JsonText out{""};
  json::append_string(out.text, s);
  return out;
}

std::unexpected<JsonText> reject(std::string_view message) {
  return std::unexpected(JsonText::string(message));
}

std::unexpected<JsonText> reject(const api::ApiError& error) {
  return std::unexpected(JsonText::raw(api::api_error_to_json_text(error)));
}

std::string Outcome::envelope() const {
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  out += value.text;
  out += '}';
  return out;
}

Outcome to_outcome(Answer answer) {
  if (answer) return Outcome{true, std::move(*answer)};
  return Outcome{false, std::move(answer.error())};
}

}  // namespace tarnix::app
