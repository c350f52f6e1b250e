#pragma once
// Random bytes from the system's cryptographic generator, and random ids.

#include <cstddef>
#include <span>
#include <string>

namespace tarnix::base {

// Fills `out` with random bytes.
void random_bytes(std::span<std::byte> out);

// `n` random bytes.
std::string random_bytes(std::size_t n);

// A version-4 UUID from 16 random bytes, as 32 lower-case hex digits without
// hyphens.
std::string uuid_v4_hex();

}  // namespace tarnix::base

namespace tarnix {
using base::random_bytes;
using base::uuid_v4_hex;
}  // namespace tarnix
