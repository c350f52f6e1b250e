#include "json/lazy_reader.hpp"

namespace tarnix::json {

LazyReader::LazyReader(std::string_view text) : parser_(text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    parser_.fail_at("byte-order mark is not allowed", text.data());
  }
}

bool LazyReader::open_full(char bracket, bool object) {
  if (parser_.failed_) return false;
  parser_.skip_ws();
  if (parser_.p_ == parser_.end_ || *parser_.p_ != bracket) return false;
  if (!parser_.enter(parser_.p_)) return false;
  objects_[parser_.depth_] = object ? 1 : 0;
  first_ = true;
  return true;
}

bool LazyReader::next_member_full(std::string_view& key) {
  detail::Parser& p = parser_;
  if (p.failed_) return false;
  p.skip_ws();
  if (first_) {
    first_ = false;
    if (p.p_ < p.end_ && *p.p_ == '}') return close();
  } else {
    if (p.p_ == p.end_) return p.fail_at("EOF while parsing an object", p.p_);
    if (*p.p_ == '}') return close();
    if (*p.p_ != ',') return p.unexpected("expected `,` or `}`", p.p_);
    ++p.p_;
    p.skip_ws();
    if (p.p_ < p.end_ && *p.p_ == '}') return p.fail_at("trailing comma", p.p_);
  }
  if (p.p_ == p.end_) return p.fail_at("EOF while parsing an object", p.p_);
  if (*p.p_ != '"') return p.unexpected("key must be a string", p.p_);
  const char* const start = p.p_;
  detail::Discard text;
  if (!p.string(text)) return false;
  if (p.escaped_) {
    key = string_value(std::string_view(start, static_cast<size_t>(p.p_ - start)), key_);
  } else {
    key = std::string_view(start + 1, static_cast<size_t>(p.p_ - start - 2));
  }
  p.skip_ws();
  if (p.p_ == p.end_) return p.fail_at("EOF while parsing an object", p.p_);
  if (*p.p_ != ':') return p.unexpected("expected `:`", p.p_);
  ++p.p_;
  return true;
}

bool LazyReader::next_item_full() {
  detail::Parser& p = parser_;
  if (p.failed_) return false;
  p.skip_ws();
  if (first_) {
    first_ = false;
    if (p.p_ < p.end_ && *p.p_ == ']') return close();
    return true;
  }
  if (p.p_ == p.end_) return p.fail_at("EOF while parsing a list", p.p_);
  if (*p.p_ == ']') return close();
  if (*p.p_ != ',') return p.unexpected("expected `,` or `]`", p.p_);
  ++p.p_;
  p.skip_ws();
  if (p.p_ < p.end_ && *p.p_ == ']') return p.fail_at("trailing comma", p.p_);
  return true;
}

bool LazyReader::leave() {
  if (parser_.failed_ || parser_.depth_ == 0) return false;
  if (objects_[parser_.depth_]) {
    std::string_view key;
    while (next_member(key))
      if (!skip()) return false;
  } else {
    while (next_item())
      if (!skip()) return false;
  }
  return !parser_.failed_;
}

bool LazyReader::skip_full(std::string_view* text) {
  detail::Parser& p = parser_;
  if (p.failed_) return false;
  p.skip_ws();
  const char* const start = p.p_;
  if (!p.skip()) return false;
  if (text) *text = std::string_view(start, static_cast<size_t>(p.p_ - start));
  return true;
}

bool LazyReader::finish() {
  detail::Parser& p = parser_;
  if (p.failed_ || p.depth_ != 0) return false;
  p.skip_ws();
  if (p.p_ == p.end_) return true;
  p.unexpected("trailing characters", p.p_);
  return false;
}

std::string_view LazyReader::escaped_string_value(std::string_view token, std::string& buffer) {
  buffer.clear();
  detail::Parser(token).string(buffer);
  return buffer;
}

}  // namespace tarnix::json
