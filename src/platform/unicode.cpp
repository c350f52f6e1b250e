/*
 * Lower-cases UTF-8 text in three ICU steps: to UTF-16, to lower case, and back to UTF-8. Each
 * step runs through fill(), and the length it returns bounds what the next step reads.
 */
#include "platform/unicode.hpp"

#include <cstdint>
#include <vector>

namespace tarnix::platform {
namespace {

// Runs an ICU call that writes `capacity` units at `out`, once more with room
// enough when the first guess was short. The length it reports.
template <class Unit, class Call>
std::int32_t fill(std::vector<Unit>& out, Call call) {
  // ICU does nothing when the status passed in is already a failure, so it is reset before the
  // second try. Any other failure counts as length 0, which makes lower_case() return an empty
  // text.
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = call(out.data(), static_cast<std::int32_t>(out.size()), status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = call(out.data(), static_cast<std::int32_t>(out.size()), status);
  }
  return U_FAILURE(status) ? 0 : length;
}

}  // namespace

std::string lower_case(std::string_view text) {
  const IcuFunctions& f = icu();
  const auto size = static_cast<std::int32_t>(text.size());
  std::vector<UChar> wide(text.size() + 1);
  const std::int32_t wide_length = fill(wide, [&](UChar* out, std::int32_t room, UErrorCode& s) {
    std::int32_t length = 0;
    f.str_from_utf8(out, room, &length, text.data(), size, 0xFFFD, nullptr, &s);
    return length;
  });
  // Lower case can be longer: U+0130 becomes two units. Growth beyond the 8 spare units costs a
  // second call.
  std::vector<UChar> lower(static_cast<std::size_t>(wide_length) + 8);
  const std::int32_t lower_length = fill(lower, [&](UChar* out, std::int32_t room, UErrorCode& s) {
    return f.str_to_lower(out, room, wide.data(), wide_length, "", &s);
  });
  // A UTF-16 unit needs at most 3 bytes in UTF-8; a surrogate pair takes 4 for its two.
  std::vector<char> bytes(static_cast<std::size_t>(lower_length) * 3 + 1);
  const std::int32_t byte_length = fill(bytes, [&](char* out, std::int32_t room, UErrorCode& s) {
    std::int32_t length = 0;
    f.str_to_utf8(out, room, &length, lower.data(), lower_length, &s);
    return length;
  });
  return std::string(bytes.data(), static_cast<std::size_t>(byte_length));
}

}  // namespace tarnix::platform
