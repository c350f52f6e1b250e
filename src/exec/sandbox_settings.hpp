#pragma once
// The prepared sandbox of a project: made once per turn by the sandbox
// preparation, then only read by the command builders and runners.

#include <filesystem>
#include <string>
#include <vector>

namespace tarnix::exec {

struct SandboxSettings {
  // The executable started as launcher: the running program itself.
  std::filesystem::path program;
  // The project's SID text, "S-1-5-21-" and four decimal numbers.
  std::string sid;
  // The folder sandboxed commands get as TEMP, TMP and TMPDIR.
  std::filesystem::path temp_dir;

  // What the launcher confines a command to on this system.
  // Folders beneath which the command may write, in order.
  std::vector<std::filesystem::path> writable_roots;
  // Files and folders made read-only for the command (git hooks, config).
  std::vector<std::filesystem::path> read_only;
  // Folders the command may write into but not remove or rename (git
  // folders, so the protected files inside cannot be swapped out).
  std::vector<std::filesystem::path> pinned;

  bool operator==(const SandboxSettings&) const = default;
};

}  // namespace tarnix::exec
