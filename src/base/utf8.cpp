#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tarnix::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One character of possibly ill-formed text: a well-formed sequence, or the
// maximal subpart of one (at least one byte) that stands for U+FFFD.
struct Unit {
  char32_t code;
  std::size_t length;
  bool valid;
};

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

Unit unit_at(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // overlong below U+10000
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + length >= s.size()) return {0xFFFD, length, false};
    const auto b = static_cast<unsigned char>(s[i + length]);
    if (b < lo || b > hi) return {0xFFFD, length, false};
    code = (code << 6) | (b & 0x3F);
    ++length;
    lo = 0x80;
    hi = 0xBF;
  }
  return {code, length, true};
}

// The start of the character that holds byte `pos` (pos itself when a
// character starts there; the end when `pos` is at or past it). A character
// is at most four bytes, and only its first byte is not a continuation byte.
std::size_t start_of(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();  // the end is a boundary
  if (!is_continuation(static_cast<unsigned char>(s[pos]))) return pos;
  for (std::size_t k = 1; k <= 3 && k <= pos; ++k) {
    const std::size_t i = pos - k;
    if (!is_continuation(static_cast<unsigned char>(s[i]))) {
      return i + unit_at(s, i).length > pos ? i : pos;
    }
  }
  return pos;  // a stray continuation byte is a character of its own
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII are passed over eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Unit u = unit_at(text, i);
    if (!u.valid) return false;
    i += u.length;
  }
  return true;
}

std::string decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Unit u = unit_at(text, i);
    if (u.valid) {
      out.append(text.substr(i, u.length));
    } else {
      out.append(kReplacement);
    }
    i += u.length;
  }
  return out;
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  return text.substr(0, start_of(text, max_bytes));
}

std::string_view cut_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (; n > 0 && i < text.size(); --n) i += unit_at(text, i).length;
  return text.substr(0, i);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += unit_at(text, i).length;
  return count;
}

std::string keep_tail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t from = text.size() - max_bytes;
  const std::size_t start = start_of(text, from);
  if (start < from) from = start + unit_at(text, start).length;
  std::string out(kEarlierOutputRemoved);
  out.append(text.substr(from));
  return out;
}

std::string_view trim(std::string_view text) {
  // ASCII ends are settled byte by byte; only a text that then begins or
  // ends with another character goes on to the full test.
  const auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 &&
                       static_cast<unsigned char>(text.back()) < 0x80)) {
    return text;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const Unit u = unit_at(text, i);
    if (!u.valid || !is_white_space(u.code)) break;
    i += u.length;
  }
  text.remove_prefix(i);
  while (!text.empty()) {
    const std::size_t last = start_of(text, text.size() - 1);
    const Unit u = unit_at(text, last);
    if (!u.valid || !is_white_space(u.code)) break;
    text.remove_suffix(text.size() - last);
  }
  return text;
}

}  // namespace tarnix::base
