#pragma once
// Percent-encoding of address components with the encode sets of the URL
// standard. Every byte of a multi-byte UTF-8 sequence is always encoded.

#include <string>
#include <string_view>

namespace tarnix::url {

enum class EncodeSet {
  c0_control,     // C0 controls and everything above U+007E
  fragment,       // c0_control plus space " < > `
  query,          // c0_control plus space " # < >
  special_query,  // query plus '
  path,           // query plus ? ^ ` { }
  userinfo,       // path plus / : ; = @ [ \ ] |
  component,      // userinfo plus $ % & + ,
};

// True when the byte `c` is encoded by `set`.
bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `input` to `out`, writing each byte in `set` as %XX (upper-case hex).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
std::string percent_encode(std::string_view input, EncodeSet set);

// Replaces each % followed by two hex digits with that byte; any other % stays.
std::string percent_decode(std::string_view input);

}  // namespace tarnix::url
