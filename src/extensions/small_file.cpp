#include "extensions/small_file.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "base/utf8.hpp"

namespace fs = std::filesystem;

namespace tarnix::extensions {

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size >= kSmallFileLimit) return std::nullopt;

  // Read no further than the limit: the file may have grown since.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  std::array<char, 65536> chunk;
  while (data.size() < kSmallFileLimit) {
    const size_t want = std::min<size_t>(chunk.size(), kSmallFileLimit - data.size());
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    data.append(chunk.data(), static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad() || data.size() >= kSmallFileLimit) return std::nullopt;
  if (!base::is_valid_utf8(data)) return std::nullopt;
  return data;
}

std::vector<fs::path> folder_entries(const fs::path& folder, std::size_t limit) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator() && out.size() < limit; it.increment(ec)) {
    out.push_back(it->path());
  }
  return out;
}

std::string file_name_text(const fs::path& path) {
  return base::decode_lossy(path.filename().native());
}

}  // namespace tarnix::extensions
