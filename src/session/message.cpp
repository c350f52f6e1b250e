/*
 * Reads and writes chat messages with their nested tool calls and function calls. The streamed and
 * the in-memory writers nest alike, message to tool call to function call, and the readers follow
 * the same path back. Members of a tool call that are not its own fields are set aside on reading
 * and put back on writing, so they survive a round trip.
 */
#include "session/message.hpp"

#include <exception>
#include <iterator>

#include "json/fields.hpp"

namespace tarnix::session {
namespace {

// Shared by the reader, which uses it to pick out the extra members, and by both writers, which
// use it to filter them. A new ToolCall field needs its key here too, or the reader would also
// keep it in `extra`.
bool is_tool_call_field(std::string_view key) {
  return key == "id" || key == "type" || key == "function";
}

}  // namespace

void write_function_call(json::Writer& w, const FunctionCall& f) {
  w.begin_object();
  w.key("name").string(f.name);
  w.key("arguments").string(f.arguments);
  w.end_object();
}

void write_tool_call(json::Writer& w, const ToolCall& c) {
  w.begin_object();
  w.key("id").string(c.id);
  w.key("type").string(c.type);
  w.key("function");
  write_function_call(w, c.function);
  // A stray field name in `extra` would make a duplicate member that no
  // reader accepts; the field itself wins.
  for (const auto& [k, v] : c.extra) {
    if (!is_tool_call_field(k)) w.key(k).value(v);
  }
  w.end_object();
}

void write_message(json::Writer& w, const Message& m) {
  w.begin_object();
  w.key("role").string(m.role);
  // Content is written even when it is null, whereas an empty tool_calls list and an unset
  // tool_call_id leave their keys out.
  w.key("content").value(m.content);
  if (!m.tool_calls.empty()) {
    w.key("tool_calls").begin_array();
    for (const auto& c : m.tool_calls) write_tool_call(w, c);
    w.end_array();
  }
  if (m.tool_call_id) w.key("tool_call_id").string(*m.tool_call_id);
  w.end_object();
}

std::string message_to_compact(const Message& m) {
  json::Writer w;
  write_message(w, m);
  return w.take();
}

nlohmann::json function_call_to_json(const FunctionCall& f) {
  return nlohmann::json{{"name", f.name}, {"arguments", f.arguments}};
}

nlohmann::json tool_call_to_json(const ToolCall& c) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : c.extra) {
    // Same filter as in write_tool_call, so that both forms hold the same members; the fields are
    // set after the extras.
    if (!is_tool_call_field(k)) out[k] = v;
  }
  out["id"] = c.id;
  out["type"] = c.type;
  out["function"] = function_call_to_json(c.function);
  return out;
}

nlohmann::json message_to_json(const Message& m) {
  nlohmann::json out = nlohmann::json::object();
  out["role"] = m.role;
  out["content"] = m.content;
  if (!m.tool_calls.empty()) {
    nlohmann::json calls = nlohmann::json::array();
    for (const auto& c : m.tool_calls) calls.push_back(tool_call_to_json(c));
    out["tool_calls"] = std::move(calls);
  }
  if (m.tool_call_id) out["tool_call_id"] = *m.tool_call_id;
  return out;
}

Result<FunctionCall> read_function_call(const json::Node& node) {
  FunctionCall f;
  TRY(json::read_record<json::KeyOrder::KeysFirst>(node, "struct FunctionCall",
                                                   json::required_field("name", f.name),
                                                   json::required_field("arguments", f.arguments)));
  return f;
}

Result<std::map<std::string, nlohmann::json>> collect_tool_call_extra_fields(
    std::span<const json::Member* const> members) {
  std::map<std::string, nlohmann::json> extra;
  // Converting a value can throw; the exception is turned into an error result here, so callers
  // have only one kind of failure to handle.
  try {
    for (const json::Member* m : members) extra[m->key] = m->value.to_json();
  } catch (const std::exception& e) {
    // The position is that of the first member's key, whichever member failed. The empty check
    // keeps members[0] from being read when there is none.
    return fail(json::error_at(e.what(), members.empty() ? json::Position{} : members[0]->key_pos));
  }
  return extra;
}

Result<ToolCall> read_tool_call(const json::Node& node) {
  auto f = TRY(json::Fields::of(node, "struct ToolCall"));
  ToolCall c;
  // A missing "type" leaves the struct's default, "function".
  TRY(json::read_fields<json::KeyOrder::KeysFirst>(
      f, json::required_field("id", c.id), json::optional_field("type", c.type),
      json::required_field("function", c.function, read_function_call)));
  // Holds pointers into node.members, not copies, so `node` must stay alive and unchanged until
  // the extras are collected. With the keys id, x and function, only x lands here.
  std::vector<const json::Member*> rest;
  for (const auto& m : node.members) {
    if (!is_tool_call_field(m.key)) rest.push_back(&m);
  }
  c.extra = TRY(collect_tool_call_extra_fields(rest));
  return c;
}

Result<Message> read_message(const json::Node& node) {
  Message m;
  // The role is taken as any string; it is not compared with the known roles. Each entry of
  // tool_calls passes through read_tool_call, whose first error fails the message.
  TRY(json::read_record<json::KeyOrder::KeysFirst>(
      node, "struct Message", json::required_field("role", m.role),
      json::optional_field("content", m.content),
      json::optional_field("tool_calls", m.tool_calls, json::array_of(read_tool_call)),
      json::optional_field("tool_call_id", m.tool_call_id)));
  return m;
}

Result<Message> read_message(std::string_view text) {
  auto node = TRY(json::parse(text));
  // The parsed node selects the overload above, so this is not a recursive call.
  return read_message(node);
}

void clone_messages(std::span<const Message> from, std::vector<Message>& to) {
  // Copy first: `from` may be a view into `to`.
  std::vector<Message> copies(from.begin(), from.end());
  // The copies are moved in, so each message is deep-copied only once. Messages already in `to`
  // keep their order ahead of the new ones.
  to.insert(to.end(), std::make_move_iterator(copies.begin()),
            std::make_move_iterator(copies.end()));
}

std::vector<std::string> tool_call_ids(std::span<const ToolCall> calls) {
  std::vector<std::string> ids;
  ids.reserve(calls.size());
  // Ids are copied as they stand: empty or repeated ones are kept, so result i belongs to call i.
  for (const auto& c : calls) ids.push_back(c.id);
  return ids;
}

}  // namespace tarnix::session
