#pragma once
// Whole-file writes that never leave a half-written target behind, and
// private folders for the program's own data.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnix::platform {

// Writes `bytes` to a new file with a unique name beside `target` (hidden,
// never ending in the target's extension), flushes it to disk, gives it
// `mode`, and renames it over `target`. On any failure the temporary file is
// removed and `target` is left as it was. Errors are operating-system texts
// "{message} (os error {code})".
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               unsigned mode = 0600);

// Creates `dir` and any missing parents; folders created here get mode 0700.
// An existing folder is left as it is.
Result<void> create_private_dir(const std::filesystem::path& dir);

// The whole content of a regular file (links followed), or nothing when it
// is missing, unreadable, or not a regular file (a folder, a pipe or a
// device is never read, so a pipe cannot block the caller).
std::optional<std::string> read_file(const std::filesystem::path& path);

// Removes one file (not a folder). A missing file is an error like any other.
Result<void> remove_file(const std::filesystem::path& path);

}  // namespace tarnix::platform
