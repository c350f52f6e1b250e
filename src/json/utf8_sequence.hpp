#pragma once
// The UTF-8 sequence check shared by the reader and the writer.

#include <cstddef>

namespace tarnix::json {

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when the bytes
// there are not one: overlong forms, surrogates and values above U+10FFFF are
// refused. p must be before end.
inline size_t utf8_sequence(const char* p, const char* end) {
  auto at = [&](ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  auto cont = [&](ptrdiff_t i) { return p + i < end && (at(i) & 0xC0) == 0x80; };
  unsigned char c = at(0);
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && at(1) < 0xA0) return 0;
    if (c == 0xED && at(1) > 0x9F) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && at(1) < 0x90) return 0;
    if (c == 0xF4 && at(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace tarnix::json
