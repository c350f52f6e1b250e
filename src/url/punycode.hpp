#pragma once
// Punycode (RFC 3492) for host labels that the IDNA library will not encode:
// it refuses labels of more than 1,000 code points, which the URL standard
// does not limit.

#include <optional>
#include <string>
#include <string_view>

namespace tarnix::url {

// The ASCII form of a mapped and checked domain (the IDNA library's Unicode
// form of it): each label that is not ASCII becomes "xn--" and its Punycode
// encoding. None when a label is not UTF-8 or its deltas pass the 32-bit
// range that the algorithm's overflow rule assumes.
std::optional<std::string> encode_labels(std::string_view unicode);

}  // namespace tarnix::url
