#pragma once
// What a command answers and what an event carries: JSON text, written once
// on the side that makes the value, so records keep their field order.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api_error.hpp"

namespace tarnix::app {

// One JSON value as compact text.
struct JsonText {
  std::string text = "null";

  static JsonText null() { return {}; }
  // A general value (keys ascending).
  static JsonText value(const nlohmann::json& v);
  static JsonText string(std::string_view s);
  // Text that is already one JSON value, such as a record's writer output.
  static JsonText raw(std::string text) { return JsonText{std::move(text)}; }

  bool operator==(const JsonText&) const = default;
};

// A handler's result: the reply, or the rejection value.
using Answer = std::expected<JsonText, JsonText>;

// A rejection with an error text.
std::unexpected<JsonText> reject(std::string_view message);
// A rejection with the model service's error object.
std::unexpected<JsonText> reject(const api::ApiError& error);

// How a call was answered.
struct Outcome {
  bool ok = true;
  JsonText value;

  // {"ok":true,"value":…} or {"ok":false,"error":…}
  std::string envelope() const;

  bool operator==(const Outcome&) const = default;
};

Outcome to_outcome(Answer answer);

// Receives the call's one answer, on whatever thread the call ends.
using ReplyFn = std::move_only_function<void(Outcome)>;

}  // namespace tarnix::app
