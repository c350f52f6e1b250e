#pragma once
// Which system's rules apply where the two systems differ and callers must
// know: path names (drive and share roots, `\` as a separator, names that
// compare without case) and the shell that runs commands.

#include <filesystem>
#include <string>
#include <string_view>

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

// A path's text in UTF-8, and the path a UTF-8 text names. On Linux both
// are the bytes as they are. On Windows paths hold UTF-16 and are converted:
// a text that is not valid UTF-8, and a name that is not valid UTF-16 (a lone
// surrogate), convert with U+FFFD in place of each bad sequence, so neither
// conversion fails and a path's text is always valid UTF-8.
#ifdef _WIN32
std::string path_text(const std::filesystem::path& path);
std::filesystem::path text_path(std::string_view text);
#else
inline const std::string& path_text(const std::filesystem::path& path) {
  return path.native();
}
inline std::filesystem::path text_path(std::string_view text) {
  return std::filesystem::path(text);
}
#endif

}  // namespace tarnix::platform
