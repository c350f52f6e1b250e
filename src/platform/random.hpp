#pragma once
// Random bytes from the system's cryptographic source, and random ids made
// of them. Where the system gives none, each throws std::runtime_error with
// kRandomUnavailableText: nothing is ever made of predictable bytes.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarnix::platform {

inline constexpr std::string_view kRandomUnavailableText =
    "The system random number generator is unavailable.";

// Fills `out` with random bytes.
void random_bytes(std::span<std::byte> out);

// `n` random bytes.
std::string random_bytes(std::size_t n);

// A version-4 UUID from 16 random bytes, as 32 lower-case hex digits without
// hyphens.
std::string uuid_v4_hex();

}  // namespace tarnix::platform

namespace tarnix {
using platform::random_bytes;
using platform::uuid_v4_hex;
}  // namespace tarnix
