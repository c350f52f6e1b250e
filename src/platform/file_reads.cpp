// Whole-file reads on top of each system's capped reader.

#include <cstdint>
#include <limits>
#include <utility>

#include "platform/files.hpp"

namespace tarnix::platform {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_file_capped(path, std::numeric_limits<std::uintmax_t>::max());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace tarnix::platform
