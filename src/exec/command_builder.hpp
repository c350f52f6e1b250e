#pragma once
// How a command line becomes a process: the Windows PowerShell form (kept as
// pure functions, with the Windows quoting of its arguments) and the shell
// form that is started on Linux. Neither starts anything.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace tarnix::exec {

// Windows process-creation flag: no console window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// A process not yet started. Standard streams are chosen by the starter.
struct ProcessDescription {
  std::string program;  // a bare name (searched for by the starter) or a path
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  // Set on top of the inherited environment; nothing is removed.
  std::vector<std::pair<std::string, std::string>> env;
  std::uint32_t creation_flags = 0;

  bool operator==(const ProcessDescription&) const = default;
};

// The PowerShell script around a command line: UTF-8 output, no progress
// display, and a failing last step turned into a non-zero exit code. The
// command line goes in unchanged.
std::string powershell_script(std::string_view command_line);

// `powershell -NoLogo -NoProfile -NonInteractive -Command <script>` in the
// project folder, without a console window.
ProcessDescription powershell_command(const std::filesystem::path& project,
                                      std::string_view command_line);

// The same run routed through the program's own sandbox launcher:
// `<program> __sandbox <sid> powershell <the five arguments>`, with TEMP and
// TMP naming the sandbox's temporary folder.
ProcessDescription sandboxed_powershell_command(const std::filesystem::path& project,
                                                std::string_view command_line,
                                                const std::filesystem::path& program,
                                                std::string_view sid,
                                                const std::filesystem::path& temp_dir);

// One argument quoted for the Windows command line, so that the C run time's
// splitting gives it back unchanged.
std::string quote_argument(std::string_view arg);

// Every text through quote_argument, joined with one blank.
std::string build_command_line(const std::vector<std::string>& args);

// What runs here: on Windows powershell_command, elsewhere
// `/bin/bash --noprofile --norc -c <command line>` in the project folder.
ProcessDescription shell_command(const std::filesystem::path& project,
                                 std::string_view command_line);

// Long output cut to its end behind "[earlier output removed]\n": at most
// `limit` bytes are kept, starting at a character boundary.
inline std::string keep_output_tail(std::string_view text, std::size_t limit) {
  return base::keep_tail(text, limit);
}

}  // namespace tarnix::exec
