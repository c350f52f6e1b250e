#pragma once
// Which system's rules apply where the two systems differ and callers must
// know: path names (drive and share roots, `\` as a separator, names that
// compare without case) and the shell that runs commands.

#include <filesystem>
#include <string>

namespace tarnix::platform {

#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
// Commands run through Windows PowerShell.
inline constexpr bool kPowerShellCommands = true;
#else
inline constexpr bool kWindowsPaths = false;
// Commands run through bash.
inline constexpr bool kPowerShellCommands = false;
#endif

// A path's text in UTF-8: the path's own string on Linux, a converted copy
// on Windows, where paths hold UTF-16.
#ifdef _WIN32
inline std::string path_text(const std::filesystem::path& path) {
  return path.string();
}
#else
inline const std::string& path_text(const std::filesystem::path& path) {
  return path.native();
}
#endif

}  // namespace tarnix::platform
