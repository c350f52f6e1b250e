#pragma once
// The token rules of the strict reader (parser.hpp): plain string bytes,
// escapes, UTF-8 output and the ranges of number tokens. Internal to the
// json module.

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "json/node.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnix::json::detail {

// Bytes a string holds as they stand: printable ASCII but the quote and the
// backslash. One table look-up per byte on the common path.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

template <class Out>
void append_utf8(Out& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number token (JSON grammar, already checked) that std::from_chars
// reported out of range lies above the double range rather than below it.
// The decimal exponent of its first non-zero digit tells the two apart.
inline bool overflows_double(std::string_view token) {
  size_t i = token[0] == '-' ? 1 : 0;
  int64_t int_digits = 0;
  int64_t leading_fraction_zeros = 0;
  bool nonzero_seen = false;
  for (; i < token.size() && is_digit(token[i]); ++i) {
    if (token[i] != '0') nonzero_seen = true;
    if (nonzero_seen) ++int_digits;
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && is_digit(token[i]); ++i) {
      if (!nonzero_seen && token[i] == '0') ++leading_fraction_zeros;
      if (token[i] != '0') nonzero_seen = true;
    }
  }
  int64_t exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (token[i] == '+' || token[i] == '-') negative = token[i++] == '-';
    for (; i < token.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (!nonzero_seen) return false;
  int64_t magnitude = int_digits > 0 ? int_digits - 1 : -(leading_fraction_zeros + 1);
  return magnitude + exponent > 0;
}

// A number token as a double: nullopt above the double range; a value below
// it reads as zero of the same sign.
inline std::optional<double> token_to_double(std::string_view token) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (overflows_double(token)) return std::nullopt;
    return token[0] == '-' ? -0.0 : 0.0;
  }
  if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Whether an integer token (JSON grammar, already checked) fits 64 bits.
inline bool integer_fits(std::string_view token, NumberKind kind) {
  // Up to 19 digits always fit: the common case needs no conversion.
  if (kind == NumberKind::Unsigned && token.size() <= 19) return true;
  if (kind == NumberKind::Negative && token.size() <= 19) return true;
  const char* const first = token.data();
  const char* const last = first + token.size();
  if (kind == NumberKind::Unsigned) {
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    return ec == std::errc() && ptr == last;
  }
  if (kind == NumberKind::Negative) {
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    return ec == std::errc() && ptr == last;
  }
  return false;
}

// The first byte at or after p that is not a plain string byte
// (kPlainStringBytes), or end. Sixteen bytes are tested at once where SSE2
// is there (every x86-64 processor): a signed comparison with 0x20 finds both
// the bytes below it and those with the high bit. Elsewhere, and for the
// last bytes, eight at once: the lowest byte with the high bit, a value below
// 0x20, a quote or a backslash is the first one (the borrows of these tests
// only ever mark bytes above it).
[[gnu::always_inline]] inline const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    do {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmplt_epi8(v, space));
      if (const int mask = _mm_movemask_epi8(special); mask != 0) {
        return p + std::countr_zero(static_cast<unsigned>(mask));
      }
      p += 16;
    } while (end - p >= 16);
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const auto zero_bytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  while (end - p >= 8) {
    uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    const uint64_t special = (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) |
                             zero_bytes(w ^ ('"' * kOnes)) | zero_bytes(w ^ ('\\' * kOnes));
    if (special != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return p + std::countr_zero(special) / 8;
      } else {
        break;
      }
    }
    p += 8;
  }
  while (p < end && kPlainStringBytes[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The first byte at or after p that is not an ASCII digit, or end; sixteen
// bytes at once where SSE2 is there.
[[gnu::always_inline]] inline const char* digit_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i below = _mm_set1_epi8('0');
    const __m128i above = _mm_set1_epi8('9');
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes with the high bit count as below '0'.
    const __m128i other = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpgt_epi8(v, above));
    if (const int mask = _mm_movemask_epi8(other); mask != 0) {
      return p + std::countr_zero(static_cast<unsigned>(mask));
    }
    p += 16;
  }
#endif
  while (p < end && is_digit(*p)) ++p;
  return p;
}

// Where the text of a string goes when it is only checked.
struct Discard {
  void append(const char*, const char*) {}
  void operator+=(char) {}
};

}  // namespace tarnix::json::detail
