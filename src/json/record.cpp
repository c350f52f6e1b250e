/*
 * Checks parsed JSON nodes against what a record expects and hands back plain values, or an error
 * carrying a message and a position. A caller wraps an object node in Fields, fetches member nodes
 * by key and passes each to a reader, which tests the node and returns its content. Failures
 * travel back through Result. Fields keeps only a pointer to the node, so the node must outlive
 * it.
 */
#include "json/record.hpp"

#include "json/writer.hpp"

namespace tarnix::json {

Error error_at(std::string_view message, Position pos) {
  std::string text(message);
  text += " at line ";
  text += std::to_string(pos.line);
  text += " column ";
  text += std::to_string(pos.column);
  return Error::from_text(std::move(text));
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return (node.number_kind == NumberKind::Float ? "floating point `" : "integer `") +
             node.text + "`";
    case Kind::String: {
      std::string out = "string ";
      // Uses the writer's escaping, which also adds the quotes, so a line break in the text shows
      // as \n and the message stays on one line.
      append_string(out, node.text);
      return out;
    }
    case Kind::Array:
      return "a sequence";
    case Kind::Object:
      return "a map";
  }
  return "a value";
}

Error type_error(const Node& node, std::string_view expected) {
  std::string message = "invalid type: " + describe(node) + ", expected ";
  message += expected;
  return error_at(message, node.pos);
}

Error length_error(const Node& node, size_t least, size_t fields) {
  std::string message = "invalid length " + std::to_string(node.items.size()) + ", expected ";
  // Tested first so that it also wins when every field is needed: with least and fields both 3,
  // five items give "at most 3 elements". With least 2 and fields 4, one item gives "at least 2
  // elements".
  if (node.items.size() > fields) {
    message += "at most " + std::to_string(fields) + " elements";
  } else if (least == fields) {
    message += std::to_string(fields) + " elements";
  } else {
    message += "at least " + std::to_string(least) + (least == 1 ? " element" : " elements");
  }
  return error_at(message, node.pos);
}

Result<Fields> Fields::of(const Node& node, std::string_view expected) {
  if (node.kind != Kind::Object) return fail(type_error(node, expected));
  return Fields(&node);
}

Result<const Node*> Fields::optional(std::string_view key) const {
  const Node* found = nullptr;
  // The loop goes on after a match, since that is how a second occurrence is noticed; each lookup
  // therefore walks all members.
  for (const Member& m : node_->members) {
    if (m.key != key) continue;
    if (found) {
      std::string message = "duplicate field `";
      message += key;
      message += '`';
      return fail(error_at(message, m.key_pos));
    }
    found = &m.value;
  }
  return found;
}

Result<const Node*> Fields::required(std::string_view key) const {
  // A duplicate error leaves here through TRY, so a null pointer below means the key is absent. A
  // member whose value is JSON null is found and returned as a node.
  const Node* found = TRY(optional(key));
  if (!found) {
    std::string message = "missing field `";
    message += key;
    message += '`';
    return fail(error_at(message, node_->end));
  }
  return found;
}

Result<std::string> read_string(const Node& node) {
  if (node.kind != Kind::String) return fail(type_error(node, "a string"));
  return node.text;
}

Result<bool> read_bool(const Node& node) {
  if (node.kind != Kind::Bool) return fail(type_error(node, "a boolean"));
  return node.boolean;
}

Result<uint64_t> read_u64(const Node& node) {
  // There is no separate kind test: whatever as_u64 turns down becomes a type error. read_i64 and
  // read_f64 work the same way.
  if (auto v = node.as_u64()) return *v;
  return fail(type_error(node, "a non-negative integer"));
}

Result<int64_t> read_i64(const Node& node) {
  if (auto v = node.as_i64()) return *v;
  return fail(type_error(node, "an integer"));
}

Result<double> read_f64(const Node& node) {
  if (auto v = node.as_f64()) return *v;
  return fail(type_error(node, "a number"));
}

Result<size_t> read_variant(const Node& node, std::span<const std::string_view> names) {
  if (node.kind != Kind::String) return fail(type_error(node, "a string"));
  for (size_t i = 0; i < names.size(); ++i) {
    // The match is exact, including case, and the order of names fixes the index the caller gets.
    if (node.text == names[i]) return i;
  }
  std::string message = "unknown variant `" + node.text + "`, ";
  if (names.empty()) {
    message += "there are no variants";
  } else {
    message += "expected one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) message += ", ";
      message += '`';
      message += names[i];
      message += '`';
    }
  }
  return fail(error_at(message, node.pos));
}

}  // namespace tarnix::json
