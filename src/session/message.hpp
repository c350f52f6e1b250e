#pragma once
// Chat messages as they are kept in a session and sent to the model service.
//
// Two written forms: compact text in field order (session files, measuring)
// and an in-memory nlohmann::json value (request bodies), whose keys come out
// ascending. Both hold the same members.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "json/node.hpp"
#include "json/writer.hpp"

namespace tarnix::session {

struct FunctionCall {
  std::string name;
  std::string arguments;  // the arguments' JSON document, as the model wrote it

  bool operator==(const FunctionCall&) const = default;
};

struct ToolCall {
  std::string id;
  std::string type = "function";
  FunctionCall function;
  // Further members the model service attached, sent back unchanged.
  std::map<std::string, nlohmann::json> extra;

  bool operator==(const ToolCall&) const = default;
};

struct Message {
  std::string role;  // "system", "user", "assistant" or "tool"
  nlohmann::json content;
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> tool_call_id;

  bool operator==(const Message&) const = default;
};

// Compact field-order text.
void write_function_call(json::Writer& w, const FunctionCall& f);
void write_tool_call(json::Writer& w, const ToolCall& c);
void write_message(json::Writer& w, const Message& m);
std::string message_to_compact(const Message& m);

// In-memory values (keys ascending).
nlohmann::json function_call_to_json(const FunctionCall& f);
nlohmann::json tool_call_to_json(const ToolCall& c);
nlohmann::json message_to_json(const Message& m);

// Readers. Message and FunctionCall take an object or the array of their
// field values; a ToolCall only an object.
Result<FunctionCall> read_function_call(const json::Node& node);
Result<ToolCall> read_tool_call(const json::Node& node);
Result<Message> read_message(const json::Node& node);
// Parses one JSON document and reads a Message from it.
Result<Message> read_message(std::string_view text);

// Turns the members of a tool-call object that are not its fields into
// `extra`; of two equal keys the later value wins.
Result<std::map<std::string, nlohmann::json>> collect_tool_call_extra_fields(
    std::span<const json::Member* const> members);

// Appends deep copies of `from` to `to`.
void clone_messages(std::span<const Message> from, std::vector<Message>& to);

// The ids of the calls, in call order.
std::vector<std::string> tool_call_ids(std::span<const ToolCall> calls);

}  // namespace tarnix::session
