/*
 * Encodes and decodes percent escapes byte by byte, with no knowledge of characters. Both encoding
 * functions rely on in_encode_set to decide about each byte, and percent_encode merely wraps the
 * appending form with a fresh string.
 */
#include "url/percent.hpp"

namespace tarnix::url {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The sets mostly nest, so the tests run from the smallest set outward and each returns once its
// set is exhausted. "?" passes the query exits as false but is encoded for path and beyond. The
// fragment set is settled early because it has "`" but not "#", unlike query.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  if (set == EncodeSet::c0_control) return false;
  if (set == EncodeSet::fragment) {
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  }
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  switch (set) {
    case EncodeSet::query:
      return false;
    case EncodeSet::special_query:
      return c == '\'';
    default:
      break;
  }
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::path) return false;
  if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
      c == ']' || c == '|') {
    return true;
  }
  if (set == EncodeSet::userinfo) return false;
  return c == '$' || c == '%' || c == '&' || c == '+' || c == ',';
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char ch : input) {
    // Unsigned, so that the shift below yields an index from 0 to 15: 0xE9 is written as "%E9".
    auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    } else {
      out += ch;
    }
  }
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Needs two more characters, so a cut-off "%4" is copied as it is. Decoded output is not read
    // again: "%2541" gives "%41", not "A".
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hex_value(input[i + 1]);
      int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace tarnix::url
