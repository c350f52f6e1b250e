#pragma once
// Making the command-line program `tarnix`, which ships beside the desktop
// program, usable from any console.
//
// On Windows the desktop program's folder is added once to the user's own
// Path by a PowerShell script that gets the folder only through the
// environment variable TARNIX_DIR (so no folder name can change what the
// script does). On Linux a link `~/.local/bin/tarnix` to the program is made
// instead; that folder is on the person's PATH.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace tarnix::app {

inline constexpr std::string_view kCliProgramName = "tarnix";
inline constexpr std::string_view kWindowsCliProgramName = "tarnix.exe";

inline constexpr std::string_view kNoFolderText = "no folder";
inline constexpr std::string_view kCliNotNextToAppText =
    "The tarnix command is not next to the app.";

// Adds $env:TARNIX_DIR to the user-scope Path unless a piece of it already
// equals the folder (in any letter case).
inline constexpr std::string_view kAddToPathScript =
    "$d=$env:TARNIX_DIR; $p=[Environment]::GetEnvironmentVariable('Path','User'); if (($p "
    "-split ';') -notcontains $d) { [Environment]::SetEnvironmentVariable('Path', "
    "(@($p.TrimEnd(';'), $d) | Where-Object { $_ }) -join ';', 'User') }";

// The folder of the desktop program `exe`, when an entry named `cli_name`
// that is not a folder lies in it (links followed). Errors: kNoFolderText
// when `exe` has no folder, kCliNotNextToAppText when the entry is missing or
// a folder.
Result<std::filesystem::path> cli_program_folder(const std::filesystem::path& exe,
                                                 std::string_view cli_name);

// The folder as text, with what is not valid UTF-8 replaced by U+FFFD.
std::string folder_text(const std::filesystem::path& folder);

// How PowerShell is started to add `folder_text` to the user's Path:
// `powershell -NoProfile -NonInteractive -Command <script>` with TARNIX_DIR
// set to the folder, output captured, standard input not redirected.
platform::SpawnOptions add_to_path_launch(std::string_view folder_text);

// The path of the running program, as the system gives it.
Result<std::filesystem::path> running_executable();

// Links `{home}/.local/bin/tarnix` to the `tarnix` beside the desktop program
// `exe` (creating the folders it needs) and gives the text of that bin
// folder. A link that already points there is kept; anything else in its
// place is never replaced and is reported. Nothing is changed when the
// program is not beside `exe`. When the bin folder is not an entry of
// `path_variable` (the PATH this program was started with), a new terminal
// would not find the command: the link stays, and the error says so and
// what to add to the shell's startup file (kNotOnPathText).
Result<std::string> install_cli_link(const std::filesystem::path& exe,
                                     const std::filesystem::path& home,
                                     std::string_view path_variable);

inline constexpr std::string_view kNotOnPathText =
    "The tarnix command is now in {}, but that folder is not on your PATH, so a new terminal "
    "will not find it yet. Add the folder to PATH in your shell's startup file (for bash, the "
    "line export PATH=\"$HOME/.local/bin:$PATH\" at the end of ~/.bashrc), then open a new "
    "terminal and type tarnix.";

// install_cli_link for the running program, the home folder in HOME and the
// PATH of this process.
Result<std::string> add_to_path();

}  // namespace tarnix::app
