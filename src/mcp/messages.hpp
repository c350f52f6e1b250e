#pragma once
// The JSON-RPC 2.0 messages of the MCP client: what it writes (requests and
// notifications, compact, keys ascending at every level) and which messages
// it accepts as the reply to one of its requests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tarnix::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kClientName = "Tarnix Desktop";
inline constexpr std::string_view kClientVersion = "0.2.0";

inline constexpr std::string_view kErrorReplyText = "The MCP server returned an error.";
inline constexpr std::string_view kStoppedText = "The MCP server stopped.";
inline constexpr std::string_view kTooMuchText = "The MCP server sent too much.";

// "The MCP server did not answer {method} in time."
std::string timeout_text(std::string_view method);

// {"id":id,"jsonrpc":"2.0","method":method,"params":params}; `params` is
// written as given (pass nlohmann::json::object() for none).
nlohmann::json request_message(uint64_t id, std::string_view method, const nlohmann::json& params);

// {"jsonrpc":"2.0","method":method}
nlohmann::json notification_message(std::string_view method);

// The params of `initialize`: protocol revision, empty capabilities and the
// client's name and version.
nlohmann::json initialize_params();

// What the client answers a request of the server (an object with a
// `method` and a non-null `id`): an empty result to `ping`, the protocol's
// "method not found" error to anything else. Nothing for other messages.
std::optional<nlohmann::json> answer_to_server_request(const nlohmann::json& message);

// An error reply to `id` carrying `text`, for a request that the client
// itself fails when the server's message cannot be read.
nlohmann::json failed_reply(uint64_t id, std::string_view text);

// Compact text of a message, keys ascending; message_line adds one line feed.
std::string message_text(const nlohmann::json& message);
std::string message_line(const nlohmann::json& message);

// The `id` of a message when it is a number written as a plain non-negative
// integer (no sign, fraction or exponent) within 64 bits. Expects values read
// by json::parse_value, which keep that distinction in the number's type.
std::optional<uint64_t> plain_id(const nlohmann::json& message);

// True when `message` is an object without any `method` member whose `id` is
// the plain integer `awaited_id`.
bool is_reply_to(const nlohmann::json& message, uint64_t awaited_id);

// Parses `text` as one whole JSON value (white space around it allowed) and
// gives it back only when it is the reply to `awaited_id`.
std::optional<nlohmann::json> match_reply(std::string_view text, uint64_t awaited_id);

// What an accepted reply means for its request: any `error` member fails it
// (with the error's `message` when that is a string, else kErrorReplyText);
// otherwise its `result`, or null when it has none.
Result<nlohmann::json> reply_outcome(const nlohmann::json& reply);

}  // namespace tarnix::mcp
