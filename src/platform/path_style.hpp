#pragma once
// Which system's path rules apply to the paths of the running system, for
// the rules that a Part writes differently for the two: drive and share
// roots, `\` as a separator, names that compare without case.

namespace tarnix::platform {

#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

}  // namespace tarnix::platform
