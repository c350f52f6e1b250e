#pragma once
// Strict JSON reading into a position-tagged tree.
//
// The tree keeps every object member in source order, duplicates included,
// and every number as the token that was written, so that each record reader
// can apply its own rules (a duplicate record field fails, a duplicate map
// key takes the later value; `1.0` is not an unsigned integer).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tarnix::json {

// 1-based line and column (column counted in bytes) of a token's first byte.
struct Position {
  uint32_t line = 1;
  uint32_t column = 1;
  bool operator==(const Position&) const = default;
};

enum class Kind { Null, Bool, Number, String, Array, Object };

// How a number token was written: `12` is Unsigned, `-12` is Negative, and
// anything with a fraction or an exponent (`1.0`, `1e3`, `-0.5`) is Float.
enum class NumberKind { Unsigned, Negative, Float };

struct Member;

struct Node {
  Kind kind = Kind::Null;
  Position pos;
  bool boolean = false;
  NumberKind number_kind = NumberKind::Unsigned;
  std::string text;             // a string's value, or a number's token as written
  std::vector<Node> items;      // array elements
  std::vector<Member> members;  // object members in source order, duplicates kept
  Position end;                 // arrays and objects: the closing bracket

  bool is_null() const { return kind == Kind::Null; }

  // The first member with this key, or nullptr.
  const Node* find(std::string_view key) const;

  // Number readers: nullopt when the token is not of that kind or out of range.
  std::optional<uint64_t> as_u64() const;  // Unsigned tokens only
  std::optional<int64_t> as_i64() const;   // Unsigned or Negative tokens
  std::optional<double> as_f64() const;    // any number token, finite

  // The general value; of duplicate keys the later one wins.
  nlohmann::json to_json() const;
};

struct Member {
  std::string key;
  Position key_pos;
  Node value;
};

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr int kMaxDepth = 127;

// Reads exactly one JSON document. Refuses invalid UTF-8 (in strings and
// anywhere else), a byte-order mark, nesting deeper than kMaxDepth, and
// anything but white space (space, tab, CR, LF) after the value. Errors read
// "{what} at line {L} column {C}".
Result<Node> parse(std::string_view text);

// parse() into `reuse`, whose strings and vectors are kept for the new value,
// so that reading many documents of one shape allocates almost nothing. After
// an error its contents are unspecified.
Result<void> parse_into(std::string_view text, Node& reuse);

// parse() followed by Node::to_json().
Result<nlohmann::json> parse_value(std::string_view text);

}  // namespace tarnix::json
