#pragma once
// The names of write_file_atomic's temporary files, as both systems' writers
// make and know them: "." + the target's name + kTempMark + a suffix of
// kTempSuffixLength letters and digits. Included by the systems' own files.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnix::platform {

inline constexpr std::string_view kTempMark = ".tmp-";
inline constexpr std::size_t kTempSuffixLength = 6;

// The hidden temporary name's first part for `target_name`; at most 200
// bytes of the target's name, so that it stays within the name limit.
std::string temp_prefix(const std::string& target_name);

// The suffix made of `raw` bytes, each standing for one letter or digit.
std::string temp_suffix(const std::array<unsigned char, kTempSuffixLength>& raw);

}  // namespace tarnix::platform
