#pragma once
// Reading a JSON document only as far as its reader needs: objects and arrays
// are walked member by member, and a value that is not wanted is passed over
// without being built. The whole text is still checked by the rules of
// parse() (node.hpp), so a document that parse() refuses fails here too, and
// what was read is to be used only once finish() says the document is whole.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/parser.hpp"

namespace tarnix::json {

class LazyReader {
 public:
  explicit LazyReader(std::string_view text);

  // Enters the object (or array) that comes next. False, with nothing read,
  // when the next value is something else or at a fault.
  bool enter_object() { return open('{', true); }
  bool enter_array() { return open('[', false); }

  // The next member of the object entered last, with its key decoded (valid
  // until the next call); its value must be read before the next call. False
  // past the object's end, which it reads, and at a fault.
  bool next_member(std::string_view& key);

  // Whether another element of the array entered last follows; false past
  // the array's end, which it reads, and at a fault.
  bool next_item();

  // Passes over what is left of the object or array entered last, and its end.
  bool leave();

  // Passes over the next value, checking it; `text` gets its text.
  bool skip(std::string_view* text = nullptr);

  // Whether the document was read to its end without a fault, with nothing
  // but white space after it.
  bool finish();

  // The value of a string token that a skip gave: its inside when it holds no
  // escape, else its decoded text in `buffer`.
  static std::string_view string_value(std::string_view token, std::string& buffer) {
    const std::string_view inside = token.substr(1, token.size() - 2);
    if (!std::memchr(inside.data(), '\\', inside.size())) return inside;
    return escaped_string_value(token, buffer);
  }

 private:
  // What most documents hold is read here, inline: keys and strings of plain
  // ASCII, integers of up to 18 digits and the words, with no white space
  // between the tokens but one space after a colon or a comma. Anything else, faults included, goes
  // to the full reader (the *_full functions) from where the quick one began, so both decide alike.
  static const char* after_space(const char* q, const char* end) {
    return q < end && *q == ' ' ? q + 1 : q;
  }

  bool open(char bracket, bool object) {
    detail::Parser& p = parser_;
    const char* const q = after_space(p.p_, p.end_);
    if (p.failed_ || q == p.end_ || *q != bracket || p.depth_ >= kMaxDepth) {
      return open_full(bracket, object);
    }
    p.p_ = q + 1;
    objects_[++p.depth_] = object ? 1 : 0;
    first_ = true;
    return true;
  }

  bool open_full(char bracket, bool object);
  static std::string_view escaped_string_value(std::string_view token, std::string& buffer);
  bool next_member_full(std::string_view& key);
  bool next_item_full();
  bool skip_full(std::string_view* text);

  // Past the closing bracket at p_; the container around it has now shown
  // one element at least.
  bool close() {
    parser_.leave();
    first_ = false;
    return false;
  }

  detail::Parser parser_;
  std::string key_;
  // Per open container, from the outermost: whether it is an object.
  std::uint8_t objects_[kMaxDepth + 1];  // set as each one opens
  bool first_ = false;                   // the container entered last has shown no element yet
};

[[gnu::always_inline]] inline bool LazyReader::next_member(std::string_view& key) {
  detail::Parser& p = parser_;
  if (p.failed_) return false;
  const char* const end = p.end_;
  const char* q = p.p_;
  if (q == end) return next_member_full(key);
  if (*q == '}') return close();
  if (!first_) {
    if (*q != ',') return next_member_full(key);
    q = after_space(q + 1, end);
  }
  if (q == end || *q != '"') return next_member_full(key);
  const char* const quote = detail::plain_run_end(q + 1, end);
  if (quote == end || quote + 1 == end || *quote != '"' || quote[1] != ':') {
    return next_member_full(key);
  }
  key = std::string_view(q + 1, static_cast<size_t>(quote - q - 1));
  p.p_ = quote + 2;
  p.escaped_ = false;
  first_ = false;
  return true;
}

inline bool LazyReader::next_item() {
  detail::Parser& p = parser_;
  if (p.failed_) return false;
  const char* const end = p.end_;
  const char* q = p.p_;
  if (q == end) return next_item_full();
  if (*q == ']') return close();
  if (!first_) {
    if (*q != ',') return next_item_full();
    q = after_space(q + 1, end);
    if (q == end || *q == ']') return next_item_full();  // a trailing comma
  }
  if (static_cast<unsigned char>(*q) <= ' ') return next_item_full();  // more white space
  p.p_ = q;
  first_ = false;
  return true;
}

[[gnu::always_inline]] inline bool LazyReader::skip(std::string_view* text) {
  detail::Parser& p = parser_;
  const char* const end = p.end_;
  const char* const start = after_space(p.p_, end);
  if (p.failed_ || start == end) return skip_full(text);
  const char* q = start;
  switch (*q) {
    case '"': {
      q = detail::plain_run_end(q + 1, end);
      if (q == end || *q != '"') return skip_full(text);
      ++q;
      p.escaped_ = false;
      break;
    }
    case 'n':
      if (end - q < 4 || std::memcmp(q, "null", 4) != 0) return skip_full(text);
      q += 4;
      break;
    case 't':
      if (end - q < 4 || std::memcmp(q, "true", 4) != 0) return skip_full(text);
      q += 4;
      break;
    case 'f':
      if (end - q < 5 || std::memcmp(q, "false", 5) != 0) return skip_full(text);
      q += 5;
      break;
    default: {
      // An integer without sign, fraction or exponent, short enough to
      // fit; "0" only alone.
      if (!detail::is_digit(*q)) return skip_full(text);
      const char* const digits = q;
      q = *q == '0' ? q + 1 : detail::digit_run_end(q, end);
      if (q - digits > 18) return skip_full(text);
      if (q < end && (detail::is_digit(*q) || *q == '.' || *q == 'e' || *q == 'E')) {
        return skip_full(text);
      }
    }
  }
  p.p_ = q;
  if (text) *text = std::string_view(start, static_cast<size_t>(q - start));
  return true;
}

}  // namespace tarnix::json
