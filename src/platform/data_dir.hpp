#pragma once
// The program's data folder, shared by the desktop and the command-line
// program.

#include <filesystem>

#include "base/error.hpp"

namespace tarnix::platform {

// Gives `$XDG_DATA_HOME/io.osprel.desktop` (an unset, empty or relative
// XDG_DATA_HOME is ignored), else `~/.local/share/io.osprel.desktop`, the
// home folder taken from HOME or, when that is unset or empty, from the
// account database. Missing folders are created with mode 0700. Errors are
// operating-system texts "{message} (os error {code})".
Result<std::filesystem::path> data_dir();

// The same folder, looked up only: nothing is created, so a program that
// fails before it stores anything leaves no folder behind.
Result<std::filesystem::path> data_dir_path();

// The person's own folder for short-lived files: `$XDG_RUNTIME_DIR`, else
// `$XDG_CACHE_HOME`, else `~/.cache` (a relative variable, or one that
// names no folder, is ignored).
// Nothing is created.
Result<std::filesystem::path> user_runtime_dir();

// The path of the running program's own executable.
Result<std::filesystem::path> own_executable();

}  // namespace tarnix::platform
