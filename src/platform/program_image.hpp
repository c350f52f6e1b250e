#pragma once
// The running program's own file, and the calls that replace it: flushing
// new files to disk, swapping two paths in one step, and running a program
// in place of this process.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarnix::platform {

// The file the running process was started from. After that file has been
// replaced this still names its path (not the old, unlinked contents).
Result<std::filesystem::path> running_program();

// Writes the file's (or folder's) data and metadata through to the disk, so
// that a rename made afterwards never exposes it half written after a crash.
Result<void> flush_to_disk(const std::filesystem::path& path);

// The file system cannot swap two paths in one step.
inline constexpr base::ErrorCode kUnsupported{"unsupported"};

// Swaps `a` and `b` in one step: both must exist, on one file system. Where
// the file system cannot swap, fails with kUnsupported.
Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Replaces the process image with `program` (argv[0] is its path, then
// `args`), keeping the environment. Returns only when that fails.
Error exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tarnix::platform
