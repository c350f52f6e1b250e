#pragma once
// Unpacking an update archive: a tar archive (plain, gzip, xz or zstd) of
// the program's files, relative to the program's folder. Only regular
// files, folders, symbolic links that stay inside the folder and hard links
// to earlier files are unpacked; any other entry, an absolute path, a ".."
// step, a path through a link, a duplicate or an archive past the limits
// refuses the whole archive.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarnix::update {

struct UnpackLimits {
  uint64_t max_bytes = uint64_t{2} << 30;  // file contents, added up
  uint64_t max_entries = 100'000;
};

// Unpacks `archive` into `dest`, an existing empty folder, and flushes what
// it wrote to disk. Returns the top-level names, in the order they first
// appear. On failure `dest` may hold part of the archive; the caller removes
// it. Files get mode 0755 when the archive makes them executable for their
// owner, else 0644; folders 0755.
Result<std::vector<std::string>> unpack_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& dest,
                                                const UnpackLimits& limits = {});

}  // namespace tarnix::update
