/*
 * Builds JSON text in one string, either from single calls or by walking an nlohmann value
 * recursively. Calls that write a value go through before_value first, which deals with separators
 * and line breaks; key does this for an object member and sets after_key_, so that the value lands
 * right behind the colon. The stack of open levels gives the indent depth. The caller must pair
 * each begin with its end and call key before each member's value.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>

#include "json/utf8_sequence.hpp"

namespace tarnix::json {

std::string format_double(double value) {
  // JSON has no notation for infinity or NaN, so both become null and do not read back as numbers.
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits in the form [-]d[.ddd]e(+|-)dd, then laid out
  // again in the notation of our files.
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(result.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  // Collects the digits without the point: 1.25e+02 gives "125" and exponent 2. With a single
  // digit there is no point, e is 1 and nothing is appended.
  std::string digits(1, s[0]);
  if (e > 1) digits.append(s.substr(2, e - 2));
  int exponent = 0;
  std::string_view exp_text = s.substr(e + 1);
  bool negative_exp = exp_text.front() == '-';
  // std::from_chars does not accept a leading plus, so the sign is taken off here and applied
  // afterwards.
  if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (negative_exp) exponent = -exponent;

  // Exponents from -5 to 15 are written without an e: digits "15" with exponent 3 give 1500.0,
  // "125" with 1 gives 12.5, "25" with -3 gives 0.0025. Beyond that range the e form is used, as
  // in 1e16 or 1.5e-7.
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      auto int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        // Keeps a whole double recognisable as a floating point number in the text.
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    // Bytes that need no change are gathered into a run and copied with one append. The run stops
    // before a byte to escape or an ill-formed sequence; a well-formed sequence is stepped over
    // whole.
    const char* run = p;
    while (p < end) {
      auto c = static_cast<unsigned char>(*p);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++p;
      } else if (c >= 0x80) {
        size_t n = utf8_sequence(p, end);
        if (n == 0) break;
        p += n;
      } else {
        break;
      }
    }
    out.append(run, p);
    if (p == end) break;
    // Takes exactly one byte, so scanning resumes right behind a bad one. A three-byte sequence
    // cut off after E2 82 therefore yields two replacement characters.
    auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          // A byte that is not valid UTF-8 becomes U+FFFD, so that what is
          // written always reads back.
          out += "\xEF\xBF\xBD";
        }
    }
  }
  out += '"';
}

void Writer::newline() {
  // An indent of zero or less means compact output without line breaks.
  if (indent_ <= 0) return;
  out_ += '\n';
  out_.append(stack_.size() * static_cast<size_t>(indent_), ' ');
}

void Writer::before_value() {
  // The value belongs to a key just written, and key has already placed the comma and the line
  // break.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  newline();
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({true});
  return *this;
}

Writer& Writer::end_object() {
  bool empty = stack_.empty() || stack_.back().empty;
  // Popped before the line break so that the closing brace lines up with the parent level. An
  // empty object gets no line break and stays {}.
  if (!stack_.empty()) stack_.pop_back();
  if (!empty) newline();
  out_ += '}';
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false});
  return *this;
}

Writer& Writer::end_array() {
  bool empty = stack_.empty() || stack_.back().empty;
  if (!stack_.empty()) stack_.pop_back();
  if (!empty) newline();
  out_ += ']';
  return *this;
}

Writer& Writer::key(std::string_view k) {
  if (!stack_.empty()) {
    Level& top = stack_.back();
    if (!top.empty) out_ += ',';
    top.empty = false;
  }
  newline();
  append_string(out_, k);
  out_ += indent_ > 0 ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::u64(uint64_t v) {
  before_value();
  // Room for the longest value, 20 digits here, or 19 digits and a minus in i64, so the conversion
  // cannot run out of space.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::i64(int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::f64(double v) {
  before_value();
  out_ += format_double(v);
  return *this;
}

Writer& Writer::value(const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::null:
    // nlohmann's mark for a failed parse is written like a real null, so a caller that must tell
    // them apart has to check beforehand.
    case Type::discarded:
      return null();
    case Type::boolean:
      return boolean(v.get<bool>());
    case Type::number_unsigned:
      return u64(v.get<uint64_t>());
    case Type::number_integer:
      return i64(v.get<int64_t>());
    case Type::number_float:
      return f64(v.get<double>());
    case Type::string:
      return string(v.get_ref<const std::string&>());
    case Type::array:
      begin_array();
      for (const auto& item : v) value(item);
      return end_array();
    case Type::object:
      // nlohmann's objects are std::map ordered, so iteration is ascending.
      begin_object();
      // Recurses for each member, so the call depth follows the nesting of the value.
      for (const auto& [k, item] : v.items()) key(k).value(item);
      return end_object();
    case Type::binary: {
      // Binary values never come from JSON text; written the way nlohmann
      // itself writes them.
      const auto& bin = v.get_binary();
      begin_object();
      key("bytes").begin_array();
      for (uint8_t b : bin) u64(b);
      end_array();
      key("subtype");
      if (bin.has_subtype()) {
        u64(bin.subtype());
      } else {
        null();
      }
      return end_object();
    }
  }
  return null();
}

std::string to_compact(const nlohmann::json& v) {
  return Writer(0).value(v).take();
}

std::string to_pretty(const nlohmann::json& v) {
  return Writer(2).value(v).take();
}

}  // namespace tarnix::json
