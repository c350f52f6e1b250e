/*
 * Fills a buffer from the system's preferred random generator, in pieces of at most 2^30 bytes
 * because the call takes a 32-bit count; 2.5 GiB takes three calls, and an empty span none.
 */
#include "platform/random.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace tarnix::platform {

void random_bytes(std::span<std::byte> out) {
  for (std::size_t done = 0; done < out.size();) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, ULONG{1} << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), n,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error(std::string(kRandomUnavailableText));
    }
    done += n;
  }
}

}  // namespace tarnix::platform
