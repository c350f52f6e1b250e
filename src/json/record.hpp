#pragma once
// What the record readers are built of (json/fields.hpp puts them together):
// the value readers, the view of an object's fields, and the errors, which
// name what went wrong and where in one wording:
//   missing field `role` at line 1 column 17
//   duplicate field `role` at line 1 column 20
//   invalid type: null, expected a string at line 3 column 12
//   unknown variant `fast`, expected one of `ask`, `acceptEdits`, `plan`, `auto` at line 1 column 9
//   invalid length 5, expected at most 4 elements at line 1 column 1

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/node.hpp"

namespace tarnix::json {

// "{message} at line {L} column {C}"
Error error_at(std::string_view message, Position pos);

// Describes a node the way the type errors name it: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "a sequence", "a map".
std::string describe(const Node& node);

// "invalid type: {describe(node)}, expected {expected}" at the node.
Error type_error(const Node& node, std::string_view expected);

// "invalid length {n}, expected ..." for an array of `n` values where a
// record of `fields` fields, the first `least` of them needed, is expected:
// "at most {fields} elements" when too long; when too short "{fields}
// elements" if every one is needed, else "at least {least} element(s)".
Error length_error(const Node& node, size_t least, size_t fields);

// Reading the fields of one record object. Members whose keys are not asked
// for are skipped. Asking for a key that occurs twice fails with
// "duplicate field" at the second occurrence.
class Fields {
 public:
  // Fails with a type error unless `node` is an object.
  static Result<Fields> of(const Node& node, std::string_view expected = "a map");

  // The member's value, nullptr when missing.
  Result<const Node*> optional(std::string_view key) const;
  // The member's value; "missing field `key`" (at the object's end) when missing.
  Result<const Node*> required(std::string_view key) const;

  const Node& node() const { return *node_; }

 private:
  explicit Fields(const Node* node) : node_(node) {}
  const Node* node_;
};

// Value readers; each fails with a type error naming what was expected.
Result<std::string> read_string(const Node& node);
Result<bool> read_bool(const Node& node);
Result<uint64_t> read_u64(const Node& node);  // "a non-negative integer"; 1.0, 1e3, -1 refused
Result<int64_t> read_i64(const Node& node);
Result<double> read_f64(const Node& node);
// One of the given names; otherwise "unknown variant `x`, expected one of ..."
// (or a type error when not a string). Returns the index in `names`.
Result<size_t> read_variant(const Node& node, std::span<const std::string_view> names);

}  // namespace tarnix::json
