/*
 * Reads whole text files under a size cap and lists folders up to an entry cap, giving nothing or
 * a shorter list on failure.
 */
#include "extensions/small_file.hpp"

#include <system_error>

#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/system_rules.hpp"

namespace fs = std::filesystem;

namespace tarnix::extensions {

std::optional<std::string> read_utf8_file(const fs::path& path, std::uintmax_t most) {
  auto data = platform::read_file_capped(path, most);
  if (!data || !base::is_valid_utf8(*data)) return std::nullopt;
  return std::move(*data);
}

std::optional<std::string> read_small_file(const fs::path& path) {
  // The cap of read_utf8_file is inclusive and kSmallFileLimit is not: 999,999 bytes pass,
  // 1,000,000 do not.
  return read_utf8_file(path, kSmallFileLimit - 1);
}

std::vector<fs::path> folder_entries(const fs::path& folder, std::size_t limit) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // An error while stepping ends the loop, and the entries gathered so far are still returned.
  for (; !ec && it != fs::directory_iterator() && out.size() < limit; it.increment(ec)) {
    out.push_back(it->path());
  }
  return out;
}

std::string file_name_text(const fs::path& path) {
  return base::decode_lossy(platform::path_text(path.filename()));
}

}  // namespace tarnix::extensions
