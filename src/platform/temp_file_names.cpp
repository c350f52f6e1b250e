// The temporary files' names that both systems share.

#include "platform/temp_file_names.hpp"

#include <algorithm>

#include "platform/files.hpp"

namespace tarnix::platform {
namespace {

constexpr std::string_view kSuffixCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string temp_prefix(const std::string& target_name) {
  return "." + target_name.substr(0, 200) + std::string(kTempMark);
}

std::string temp_suffix(const std::array<unsigned char, kTempSuffixLength>& raw) {
  std::string out;
  // The remainder maps a byte of any value into the 62 characters: 0 gives 'a', 61 gives '9', and
  // 62 starts again at 'a'.
  for (unsigned char b : raw) out.push_back(kSuffixCharacters[b % kSuffixCharacters.size()]);
  return out;
}

bool is_temp_file_name(std::string_view name) {
  // The last mark counts, since the target's own name may contain one. Below 2 there is no room
  // for the dot and one character of a name, so ".tmp-abc" is refused. A suffix of any length
  // above zero passes.
  const std::size_t mark = name.rfind(kTempMark);
  if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) return false;
  const std::string_view suffix = name.substr(mark + kTempMark.size());
  return !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), is_alnum);
}

}  // namespace tarnix::platform
