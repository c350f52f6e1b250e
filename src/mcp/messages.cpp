/*
 * Builds the client's JSON-RPC messages and judges the incoming ones, with no state kept between
 * calls. An incoming message is matched by plain_id and is_reply_to, and reply_outcome then turns
 * an accepted reply into a value or a failure. failed_reply gives a local failure the shape of a
 * server's error, so a waiter handles both the same way.
 */
#include "mcp/messages.hpp"

#include <fmt/format.h>

#include "json/node.hpp"
#include "json/writer.hpp"

namespace tarnix::mcp {

std::string timeout_text(std::string_view method) {
  return fmt::format("The MCP server did not answer {} in time.", method);
}

nlohmann::json request_message(uint64_t id, std::string_view method, const nlohmann::json& params) {
  nlohmann::json message = nlohmann::json::object();
  message["id"] = id;
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = params;
  return message;
}

nlohmann::json notification_message(std::string_view method) {
  nlohmann::json message = nlohmann::json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  return message;
}

nlohmann::json initialize_params() {
  return nlohmann::json{
      {"capabilities", nlohmann::json::object()},
      {"clientInfo", nlohmann::json{{"name", kClientName}, {"version", kClientVersion}}},
      {"protocolVersion", kProtocolVersion}};
}

std::optional<nlohmann::json> answer_to_server_request(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  auto method = message.find("method");
  auto id = message.find("id");
  // A null `id` counts as none, so such a message gets no answer, like a notification. Any other
  // `id`, text included, is echoed below with its type unchanged.
  if (method == message.end() || !method->is_string() || id == message.end() || id->is_null()) {
    return std::nullopt;
  }
  nlohmann::json answer = nlohmann::json::object();
  answer["id"] = *id;
  answer["jsonrpc"] = "2.0";
  if (*method == "ping") {
    answer["result"] = nlohmann::json::object();
  } else {
    constexpr int kMethodNotFound = -32601;
    answer["error"] = nlohmann::json{{"code", kMethodNotFound}, {"message", "Method not found"}};
  }
  return answer;
}

nlohmann::json failed_reply(uint64_t id, std::string_view text) {
  nlohmann::json reply = nlohmann::json::object();
  // No `code` is set. reply_outcome reads only a text `message`, so this text becomes the
  // request's failure unchanged.
  reply["error"] = nlohmann::json{{"message", std::string(text)}};
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  return reply;
}

std::string message_text(const nlohmann::json& message) {
  return json::to_compact(message);
}

std::string message_line(const nlohmann::json& message) {
  std::string line = message_text(message);
  line.push_back('\n');
  return line;
}

std::optional<uint64_t> plain_id(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  // Only unsigned tokens read back as number_unsigned: `-1` and `-0` are
  // signed integers, `1.0`, `1e0` and integers beyond 64 bits are floats.
  if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<uint64_t>();
}

bool is_reply_to(const nlohmann::json& message, uint64_t awaited_id) {
  if (!message.is_object() || message.contains("method")) return false;
  // An empty optional equals no number, so a message with a missing or unusable `id` is refused
  // even when `awaited_id` is 0.
  return plain_id(message) == awaited_id;
}

std::optional<nlohmann::json> match_reply(std::string_view text, uint64_t awaited_id) {
  auto value = json::parse_value(text);
  if (!value || !is_reply_to(*value, awaited_id)) return std::nullopt;
  return std::move(*value);
}

Result<nlohmann::json> reply_outcome(const nlohmann::json& reply) {
  // `error` is tested before `result`, so a reply holding both fails. Presence alone decides:
  // `"error": null` is not an object and fails with kErrorReplyText.
  if (auto error = reply.find("error"); error != reply.end()) {
    if (error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) return fail(message->get<std::string>());
    }
    return fail(std::string(kErrorReplyText));
  }
  if (auto result = reply.find("result"); result != reply.end()) return *result;
  return nlohmann::json(nullptr);
}

}  // namespace tarnix::mcp
