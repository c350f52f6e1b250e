#pragma once
// Wall-clock time as stored in records: Unix time in milliseconds.

#include <cstdint>

namespace tarnix::base {

// Milliseconds since 1970-01-01 UTC; 0 when the clock is set before then.
std::uint64_t now_ms();

}  // namespace tarnix::base

namespace tarnix {
using base::now_ms;
}  // namespace tarnix
