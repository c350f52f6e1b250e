#pragma once
// Which system's rules apply where the two systems differ and callers must
// know: path names (drive and share roots, `\` as a separator, names that
// compare without case) and the shell that runs commands.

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

}  // namespace tarnix::platform
