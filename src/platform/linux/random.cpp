#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tarnix::platform {

void random_bytes(std::span<std::byte> out) {
  // Without GRND_NONBLOCK the call waits until the system's source has been
  // seeded, so early bytes are never weak ones.
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      throw std::runtime_error(std::string(kRandomUnavailableText));
    }
  }
}

}  // namespace tarnix::platform
