#pragma once
// Writing JSON text. Records go out through Writer in their field order; a
// general value (nlohmann::json) goes out with its object keys in ascending
// byte order. Strings escape `"` and `\`, write \b \t \n \f \r as two-character
// escapes, other control characters as \u00xx (lower-case hex), and everything
// else, non-ASCII included, as raw UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnix::json {

// Shortest text that reads back to the same double, in this notation:
// decimal for 1e-5 <= |x| < 1e16, always with a fraction (`0.0`, `2.0`,
// `0.0125`, `1000000000000000.0`); exponent form outside that range, without
// `+` or zero padding (`1e-7`, `1.5e-7`, `1e16`). Not-finite values write `null`.
std::string format_double(double value);

// Appends `s` as a quoted JSON string.
void append_string(std::string& out, std::string_view s);

class Writer {
 public:
  // indent 0 writes compact text; indent 2 writes one member or element per
  // line with two spaces per level, ": " after keys, and `[]`/`{}` when empty.
  explicit Writer(int indent = 0) : indent_(indent) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& string(std::string_view s);
  Writer& boolean(bool b);
  Writer& null();
  Writer& u64(uint64_t v);
  Writer& i64(int64_t v);
  Writer& f64(double v);
  // A general value, keys ascending at every level.
  Writer& value(const nlohmann::json& v);

  // Shorthands for one member: key then value.
  Writer& field(std::string_view k, std::string_view s) { return key(k).string(s); }
  Writer& field(std::string_view k, const char* s) { return key(k).string(s); }
  Writer& field(std::string_view k, const std::string& s) { return key(k).string(s); }
  Writer& field(std::string_view k, bool b) { return key(k).boolean(b); }
  Writer& field(std::string_view k, uint64_t v) { return key(k).u64(v); }
  Writer& field(std::string_view k, const nlohmann::json& v) { return key(k).value(v); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline();

  struct Level {
    bool object;
    bool empty = true;
  };
  int indent_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// Compact text of a general value (keys ascending).
std::string to_compact(const nlohmann::json& v);
// Two-space pretty text of a general value (keys ascending).
std::string to_pretty(const nlohmann::json& v);

}  // namespace tarnix::json
