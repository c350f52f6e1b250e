#pragma once
// The strict reader behind parse() (node.hpp) and LazyReader
// (lazy_reader.hpp): one grammar and one set of checks for both. Internal to
// the json module.

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "json/node.hpp"
#include "json/record.hpp"
#include "json/tokens.hpp"
#include "json/utf8_sequence.hpp"

namespace tarnix::json {

class LazyReader;

namespace detail {

// The strict reader of node.hpp's parse(), which also checks a value without
// building it (skip), as LazyReader does for what its reader leaves alone.
class Parser {
 public:
  explicit Parser(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), line_start_(text.data()) {}

  Result<void> run(Node& root) {
    if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF &&
        static_cast<unsigned char>(p_[1]) == 0xBB && static_cast<unsigned char>(p_[2]) == 0xBF) {
      fail_at("byte-order mark is not allowed", p_);
    } else if (value(root)) {
      skip_ws();
      if (p_ == end_) return {};
      unexpected("trailing characters", p_);
    }
    return fail(std::move(error_));
  }

 private:
  friend class tarnix::json::LazyReader;

  Position pos(const char* q) const { return {line_, static_cast<uint32_t>(q - line_start_ + 1)}; }

  // Faults are rare: kept out of line, so that the reading paths stay small.
  [[gnu::cold, gnu::noinline]] bool fail_at(std::string_view what, const char* q) {
    failed_ = true;
    error_ = error_at(what, pos(q));
    return false;
  }

  // A byte that does not fit here: named as invalid UTF-8 when it is, so that
  // stray bytes outside strings are reported as such.
  [[gnu::cold, gnu::noinline]] bool unexpected(std::string_view what, const char* q) {
    if (static_cast<unsigned char>(*q) >= 0x80 && utf8_sequence(q, end_) == 0) {
      return fail_at("invalid UTF-8", q);
    }
    return fail_at(what, q);
  }

  void skip_ws() {
    // No white space, or one space, before most tokens.
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return;
    if (end_ - p_ >= 2 && *p_ == ' ' && static_cast<unsigned char>(p_[1]) > ' ') {
      ++p_;
      return;
    }
    while (p_ < end_) {
      char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
        line_start_ = p_;
      } else {
        break;
      }
    }
  }

  // `out` may hold an earlier value: its fields are set anew, and its strings
  // and child vectors are reused, so that a reader of many documents of one
  // shape stops allocating.
  bool value(Node& out) {
    skip_ws();
    if (p_ == end_) return fail_at("EOF while parsing a value", p_);
    out.pos = pos(p_);
    out.text.clear();
    out.boolean = false;
    out.number_kind = NumberKind::Unsigned;
    out.end = {};
    if (*p_ != '[') out.items.clear();
    if (*p_ != '{') out.members.clear();
    switch (*p_) {
      case 'n':
        return literal("null", out, Kind::Null, false);
      case 't':
        return literal("true", out, Kind::Bool, true);
      case 'f':
        return literal("false", out, Kind::Bool, false);
      case '"':
        out.kind = Kind::String;
        return string(out.text);
      case '[':
        return array(out);
      case '{':
        return object(out);
      case '-':
      case '+':
      case '.':
        return number(out);
      default:
        if (is_digit(*p_)) return number(out);
        return unexpected("expected value", p_);
    }
  }

  bool word(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      std::string what = "expected `";
      what += word;
      what += '`';
      return fail_at(what, p_);
    }
    p_ += word.size();
    return true;
  }

  bool literal(std::string_view w, Node& out, Kind kind, bool b) {
    if (!word(w)) return false;
    out.kind = kind;
    out.boolean = b;
    return true;
  }

  // A number token at p_, checked: its text and how it was written.
  bool number_token(std::string_view& token, NumberKind& kind) {
    const char* start = p_;
    bool negative = false;
    bool fraction = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || !is_digit(*p_)) return fail_at("invalid number", start);
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return fail_at("invalid number: leading zero", start);
    } else {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail_at("invalid number", start);
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fraction = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail_at("invalid number", start);
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fraction = true;
    }
    token = std::string_view(start, static_cast<size_t>(p_ - start));
    kind = fraction ? NumberKind::Float : negative ? NumberKind::Negative : NumberKind::Unsigned;
    // Integers outside 64 bits become doubles, so every number must fit one.
    if (!integer_fits(token, kind) && !token_to_double(token)) {
      return fail_at("number out of range", start);
    }
    return true;
  }

  bool number(Node& out) {
    std::string_view token;
    if (!number_token(token, out.number_kind)) return false;
    out.kind = Kind::Number;
    out.text.assign(token);
    return true;
  }

  template <class Out>
  bool string(Out& s) {
    ++p_;  // opening quote
    escaped_ = false;
    // Most strings are plain ASCII to the closing quote.
    if (const char* q = plain_run_end(p_, end_); q < end_ && *q == '"') {
      s.append(p_, q);
      p_ = q + 1;
      return true;
    }
    return string_rest(s);
  }

  template <class Out>
  [[gnu::noinline]] bool string_rest(Out& s) {
    for (;;) {
      const char* run = p_;
      for (;;) {
        p_ = plain_run_end(p_, end_);
        if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x80) break;
        const size_t n = utf8_sequence(p_, end_);
        if (n == 0) break;
        p_ += n;
      }
      s.append(run, p_);
      if (p_ == end_) return fail_at("EOF while parsing a string", p_);
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        escaped_ = true;
        if (!escape(s)) return false;
      } else if (c < 0x20) {
        return fail_at("control character in string", p_);
      } else {
        return fail_at("invalid UTF-8", p_);
      }
    }
  }

  // Four hexadecimal digits at p_ into cp; p_ moves past them.
  bool hex4(uint32_t& cp, const char* escape_start) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_at("EOF while parsing a string", p_);
      int v = hex_value(*p_);
      if (v < 0) return fail_at("invalid escape", escape_start);
      cp = cp * 16 + static_cast<uint32_t>(v);
      ++p_;
    }
    return true;
  }

  template <class Out>
  bool escape(Out& s) {
    const char* start = p_;
    ++p_;  // backslash
    if (p_ == end_) return fail_at("EOF while parsing a string", p_);
    char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        s += c;
        return true;
      case 'b':
        s += '\b';
        return true;
      case 'f':
        s += '\f';
        return true;
      case 'n':
        s += '\n';
        return true;
      case 'r':
        s += '\r';
        return true;
      case 't':
        s += '\t';
        return true;
      case 'u':
        break;
      default:
        return fail_at("invalid escape", start);
    }
    uint32_t cp = 0;
    if (!hex4(cp, start)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at("unpaired surrogate in escape", start);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        return fail_at("unpaired surrogate in escape", start);
      }
      const char* low_start = p_;
      p_ += 2;
      uint32_t low = 0;
      if (!hex4(low, low_start)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_at("unpaired surrogate in escape", start);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(s, cp);
    return true;
  }

  bool enter(const char* bracket) {
    if (++depth_ > kMaxDepth) {
      std::string what = "nesting deeper than ";
      what += std::to_string(kMaxDepth);
      what += " levels";
      return fail_at(what, bracket);
    }
    ++p_;
    return true;
  }

  bool array(Node& out) {
    if (!enter(p_)) return false;
    out.kind = Kind::Array;
    size_t count = 0;
    skip_ws();
    if (p_ < end_ && *p_ == ']') return close(out, count);
    for (;;) {
      if (!value(next(out.items, count))) return false;
      skip_ws();
      if (p_ == end_) return fail_at("EOF while parsing a list", p_);
      if (*p_ == ']') return close(out, count);
      if (*p_ != ',') return unexpected("expected `,` or `]`", p_);
      ++p_;
      skip_ws();
      if (p_ < end_ && *p_ == ']') return fail_at("trailing comma", p_);
    }
  }

  bool object(Node& out) {
    if (!enter(p_)) return false;
    out.kind = Kind::Object;
    size_t count = 0;
    skip_ws();
    if (p_ < end_ && *p_ == '}') return close(out, count);
    for (;;) {
      if (p_ == end_) return fail_at("EOF while parsing an object", p_);
      if (*p_ != '"') return unexpected("key must be a string", p_);
      Member& m = next(out.members, count);
      m.key.clear();
      m.key_pos = pos(p_);
      if (!string(m.key)) return false;
      skip_ws();
      if (p_ == end_) return fail_at("EOF while parsing an object", p_);
      if (*p_ != ':') return unexpected("expected `:`", p_);
      ++p_;
      if (!value(m.value)) return false;
      skip_ws();
      if (p_ == end_) return fail_at("EOF while parsing an object", p_);
      if (*p_ == '}') return close(out, count);
      if (*p_ != ',') return unexpected("expected `,` or `}`", p_);
      ++p_;
      skip_ws();
      if (p_ < end_ && *p_ == '}') return fail_at("trailing comma", p_);
    }
  }

  // The next element of a container being read: an earlier one to reuse, or a
  // new one.
  template <class T>
  static T& next(std::vector<T>& elements, size_t& count) {
    return count < elements.size() ? elements[count++] : (++count, elements.emplace_back());
  }

  // Ends a container of `count` elements; reused ones beyond it go.
  bool close(Node& out, size_t count) {
    if (out.kind == Kind::Array) {
      out.items.resize(count);
    } else {
      out.members.resize(count);
    }
    out.end = pos(p_);
    ++p_;
    --depth_;
    return true;
  }

  // A value checked as value() checks it, with nothing built.
  bool skip() {
    skip_ws();
    if (p_ == end_) return fail_at("EOF while parsing a value", p_);
    switch (*p_) {
      case 'n':
        return word("null");
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case '"': {
        Discard text;
        return string(text);
      }
      case '[':
        return skip_array();
      case '{':
        return skip_object();
      default:
        if (is_digit(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.') {
          std::string_view token;
          NumberKind kind{};
          return number_token(token, kind);
        }
        return unexpected("expected value", p_);
    }
  }

  bool skip_array() {
    if (!enter(p_)) return false;
    skip_ws();
    if (p_ < end_ && *p_ == ']') return leave();
    for (;;) {
      if (!skip()) return false;
      skip_ws();
      if (p_ == end_) return fail_at("EOF while parsing a list", p_);
      if (*p_ == ']') return leave();
      if (*p_ != ',') return unexpected("expected `,` or `]`", p_);
      ++p_;
      skip_ws();
      if (p_ < end_ && *p_ == ']') return fail_at("trailing comma", p_);
    }
  }

  bool skip_object() {
    if (!enter(p_)) return false;
    skip_ws();
    if (p_ < end_ && *p_ == '}') return leave();
    for (;;) {
      if (p_ == end_) return fail_at("EOF while parsing an object", p_);
      if (*p_ != '"') return unexpected("key must be a string", p_);
      Discard key;
      if (!string(key)) return false;
      skip_ws();
      if (p_ == end_) return fail_at("EOF while parsing an object", p_);
      if (*p_ != ':') return unexpected("expected `:`", p_);
      ++p_;
      if (!skip()) return false;
      skip_ws();
      if (p_ == end_) return fail_at("EOF while parsing an object", p_);
      if (*p_ == '}') return leave();
      if (*p_ != ',') return unexpected("expected `,` or `}`", p_);
      ++p_;
      skip_ws();
      if (p_ < end_ && *p_ == '}') return fail_at("trailing comma", p_);
    }
  }

  // Past the closing bracket of a container that was only checked.
  bool leave() {
    ++p_;
    --depth_;
    return true;
  }

  const char* p_;
  const char* end_;
  const char* line_start_;
  uint32_t line_ = 1;
  int depth_ = 0;
  bool failed_ = false;
  bool escaped_ = false;  // the string read last held an escape
  Error error_ = Error::from_text({});
};

}  // namespace detail
}  // namespace tarnix::json
