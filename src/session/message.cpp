#include "session/message.hpp"

#include <exception>
#include <iterator>

#include "json/record.hpp"

namespace tarnix::session {
namespace {

bool is_tool_call_field(std::string_view key) {
  return key == "id" || key == "type" || key == "function";
}

Error length_error(const json::Node& node, std::string_view expected) {
  return json::error_at(
      "invalid length " + std::to_string(node.items.size()) + ", expected " + std::string(expected),
      node.pos);
}

Result<std::vector<ToolCall>> read_tool_calls(const json::Node& node) {
  if (node.kind != json::Kind::Array) return fail(json::type_error(node, "a sequence"));
  std::vector<ToolCall> calls;
  calls.reserve(node.items.size());
  for (const auto& item : node.items) {
    auto call = read_tool_call(item);
    if (!call) return fail(call.error());
    calls.push_back(std::move(*call));
  }
  return calls;
}

Result<Message> read_message_array(const json::Node& node) {
  const auto& items = node.items;
  if (items.empty()) return fail(length_error(node, "at least 1 element"));
  if (items.size() > 4) return fail(length_error(node, "at most 4 elements"));
  Message m;
  auto role = json::read_string(items[0]);
  if (!role) return fail(role.error());
  m.role = std::move(*role);
  if (items.size() > 1) m.content = items[1].to_json();
  if (items.size() > 2) {
    auto calls = read_tool_calls(items[2]);
    if (!calls) return fail(calls.error());
    m.tool_calls = std::move(*calls);
  }
  if (items.size() > 3) {
    auto id = json::read_optional_string(items[3]);
    if (!id) return fail(id.error());
    m.tool_call_id = std::move(*id);
  }
  return m;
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
  if (node.kind == json::Kind::Array) {
    if (node.items.size() != 2) {
      return fail(length_error(node, node.items.size() < 2 ? "2 elements" : "at most 2 elements"));
    }
    auto name = json::read_string(node.items[0]);
    if (!name) return fail(name.error());
    auto args = json::read_string(node.items[1]);
    if (!args) return fail(args.error());
    f.name = std::move(*name);
    f.arguments = std::move(*args);
    return f;
  }
  auto fields = json::Fields::of(node, "struct FunctionCall");
  if (!fields) return fail(fields.error());
  auto name = fields->required("name");
  if (!name) return fail(name.error());
  auto args = fields->required("arguments");
  if (!args) return fail(args.error());
  auto name_text = json::read_string(**name);
  if (!name_text) return fail(name_text.error());
  auto args_text = json::read_string(**args);
  if (!args_text) return fail(args_text.error());
  f.name = std::move(*name_text);
  f.arguments = std::move(*args_text);
  return f;
}

Result<std::map<std::string, nlohmann::json>> collect_tool_call_extra_fields(
    std::span<const json::Member* const> members) {
  std::map<std::string, nlohmann::json> extra;
  try {
    for (const json::Member* m : members) extra[m->key] = m->value.to_json();
  } catch (const std::exception& e) {
    return fail(json::error_at(e.what(), members.empty() ? json::Position{} : members[0]->key_pos));
  }
  return extra;
}

Result<ToolCall> read_tool_call(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct ToolCall");
  if (!fields) return fail(fields.error());
  ToolCall c;
  auto id = fields->required("id");
  if (!id) return fail(id.error());
  auto type = fields->optional("type");
  if (!type) return fail(type.error());
  auto function = fields->required("function");
  if (!function) return fail(function.error());

  auto id_text = json::read_string(**id);
  if (!id_text) return fail(id_text.error());
  c.id = std::move(*id_text);
  if (*type) {
    auto type_text = json::read_string(**type);
    if (!type_text) return fail(type_text.error());
    c.type = std::move(*type_text);
  }
  auto f = read_function_call(**function);
  if (!f) return fail(f.error());
  c.function = std::move(*f);

  std::vector<const json::Member*> rest;
  for (const auto& m : node.members) {
    if (!is_tool_call_field(m.key)) rest.push_back(&m);
  }
  auto extra = collect_tool_call_extra_fields(rest);
  if (!extra) return fail(extra.error());
  c.extra = std::move(*extra);
  return c;
}

Result<Message> read_message(const json::Node& node) {
  if (node.kind == json::Kind::Array) return read_message_array(node);
  auto fields = json::Fields::of(node, "struct Message");
  if (!fields) return fail(fields.error());
  auto role = fields->required("role");
  if (!role) return fail(role.error());
  auto content = fields->optional("content");
  if (!content) return fail(content.error());
  auto calls = fields->optional("tool_calls");
  if (!calls) return fail(calls.error());
  auto call_id = fields->optional("tool_call_id");
  if (!call_id) return fail(call_id.error());

  Message m;
  auto role_text = json::read_string(**role);
  if (!role_text) return fail(role_text.error());
  m.role = std::move(*role_text);
  if (*content) m.content = (*content)->to_json();
  if (*calls) {
    auto list = read_tool_calls(**calls);
    if (!list) return fail(list.error());
    m.tool_calls = std::move(*list);
  }
  if (*call_id) {
    auto id = json::read_optional_string(**call_id);
    if (!id) return fail(id.error());
    m.tool_call_id = std::move(*id);
  }
  return m;
}

Result<Message> read_message(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return fail(node.error());
  return read_message(*node);
}

void clone_messages(std::span<const Message> from, std::vector<Message>& to) {
  // Copy first: `from` may be a view into `to`.
  std::vector<Message> copies(from.begin(), from.end());
  to.insert(to.end(), std::make_move_iterator(copies.begin()),
            std::make_move_iterator(copies.end()));
}

std::vector<std::string> tool_call_ids(std::span<const ToolCall> calls) {
  std::vector<std::string> ids;
  ids.reserve(calls.size());
  for (const auto& c : calls) ids.push_back(c.id);
  return ids;
}

}  // namespace tarnix::session
