#pragma once
// Reading the small fixed-name files of extensions, and the capped folder
// listings that every extension folder is read through.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::extensions {

// Files read by read_small_file must be shorter than this.
inline constexpr std::uintmax_t kSmallFileLimit = 1'000'000;

// How many entries of one extension folder are looked at.
inline constexpr std::size_t kFolderEntryLimit = 100;

// The text of `path` when it names a regular file (links followed) of fewer
// than kSmallFileLimit bytes whose content is valid UTF-8; otherwise nothing.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// The text of `path` when it names a regular file (links followed) of at
// most `most` bytes whose content is valid UTF-8; otherwise nothing. The file
// is opened without blocking and its type taken from the open file.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::uintmax_t most);

// The first `limit` entries of `folder` in the order the file system lists
// them; an unreadable folder gives none. Entries the listing cannot give are
// not counted.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder,
                                                  std::size_t limit = kFolderEntryLimit);

// The last component of `path` as UTF-8 text (ill-formed bytes replaced).
std::string file_name_text(const std::filesystem::path& path);

}  // namespace tarnix::extensions
