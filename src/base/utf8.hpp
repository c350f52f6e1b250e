#pragma once
// UTF-8 helpers. Where input may be invalid, each ill-formed part counts as
// one character: the maximal subpart of a well-formed sequence, or one byte
// (the units that decode_lossy turns into U+FFFD). Cuts never split a
// character.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnix::base {

// Put in front of a text that lost its beginning to a size limit.
inline constexpr std::string_view kEarlierOutputRemoved = "[earlier output removed]\n";

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed part replaced by U+FFFD (maximal subparts).
std::string decode_lossy(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that ends at a character
// boundary.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

// The first `n` characters (Unicode scalar values).
std::string_view cut_chars(std::string_view text, std::size_t n);

// The number of characters (Unicode scalar values).
std::size_t char_count(std::string_view text);

// `text` unchanged when it has at most `max_bytes` bytes; otherwise
// kEarlierOutputRemoved followed by the last at most `max_bytes` bytes,
// starting at a character boundary.
std::string keep_tail(std::string_view text, std::size_t max_bytes);

// `text` without Unicode White_Space characters at either end.
std::string_view trim(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace tarnix::base

namespace tarnix {
using base::char_count;
using base::cut_bytes;
using base::cut_chars;
using base::decode_lossy;
using base::is_valid_utf8;
using base::kEarlierOutputRemoved;
using base::keep_tail;
using base::trim;
}  // namespace tarnix
