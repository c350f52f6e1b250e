/*
 * Makes the command-line program reachable from a terminal by linking to it from the person's own
 * bin folder. add_to_path gathers the running program, HOME and PATH, and install_cli_link checks
 * that the program is there before it touches the disk. The Windows way is only described here, as
 * the options for starting PowerShell.
 */
#include "app/cli_installer.hpp"

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "platform/program_image.hpp"

namespace tarnix::app {

namespace fs = std::filesystem;

Result<fs::path> cli_program_folder(const fs::path& exe, std::string_view cli_name) {
  auto folder = exe.parent_path();
  // A bare program name such as "app" has no parent folder.
  if (folder.empty()) return fail(std::string(kNoFolderText));
  std::error_code ec;
  auto status = fs::status(folder / cli_name, ec);
  // A failed lookup gives a status that does not count as existing, so an unreadable entry is
  // reported like a missing one.
  if (!fs::exists(status) || fs::is_directory(status)) {
    return fail(std::string(kCliNotNextToAppText));
  }
  return folder;
}

std::string folder_text(const fs::path& folder) {
  return decode_lossy(folder.native());
}

platform::SpawnOptions add_to_path_launch(std::string_view folder_text) {
  platform::SpawnOptions options;
  options.program = "powershell";
  options.args = {"-NoProfile", "-NonInteractive", "-Command", std::string(kAddToPathScript)};
  options.env_set = {{"TARNIX_DIR", std::string(folder_text)}};
  options.stdin_mode = platform::Stdio::inherit;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  return options;
}

Result<fs::path> running_executable() {
  return platform::running_program();
}

namespace {

// Whether one of the absolute entries of `path_variable` is `folder`.
bool on_path(std::string_view path_variable, const fs::path& folder) {
  // Empty and relative entries are passed over. The rest are compared as folders on disk, not as
  // text, so a trailing slash or a linked path still matches, and an entry that does not exist is
  // simply no match.
  while (true) {
    const auto colon = path_variable.find(':');
    const fs::path entry(path_variable.substr(0, colon));
    std::error_code ec;
    if (entry.is_absolute() && fs::equivalent(entry, folder, ec)) return true;
    if (colon == std::string_view::npos) return false;
    path_variable.remove_prefix(colon + 1);
  }
}

}  // namespace

Result<std::string> install_cli_link(const fs::path& exe, const fs::path& home,
                                     std::string_view path_variable) {
  const auto folder = TRY(cli_program_folder(exe, kCliProgramName));
  std::error_code ec;
  // The system resolves a relative link target from the link's own folder, so the target has to be
  // absolute.
  const auto target = fs::absolute(folder / kCliProgramName, ec);
  if (ec) return fail(error_code_text(ec));

  const auto bin = home / ".local" / "bin";
  fs::create_directories(bin, ec);
  if (ec) return fail(error_code_text(ec));
  const auto link = bin / kCliProgramName;

  // Creating the link fails when anything is in its place, so nothing of the
  // person's is ever replaced; an existing link of ours counts as done.
  fs::create_symlink(target, link, ec);
  if (ec && ec != std::errc::file_exists) return fail(error_code_text(ec));
  if (ec) {
    std::error_code read_ec;
    auto points_to = fs::read_symlink(link, read_ec);
    // Compares the path stored in the link. Reading fails when a plain file or folder is in the
    // way, which leads to the same report.
    if (read_ec || points_to != target) {
      return fail(fmt::format("{} already exists and is not a link to {}; it was left as it is.",
                              decode_lossy(link.native()), decode_lossy(target.native())));
    }
  }
  if (!on_path(path_variable, bin)) {
    return fail(fmt::format(fmt::runtime(kNotOnPathText), folder_text(bin)));
  }
  return folder_text(bin);
}

Result<std::string> add_to_path() {
  const auto exe = TRY(running_executable());
  const auto home = platform::environment_variable("HOME");
  if (!home || home->empty()) return fail("The home folder is not known: HOME is not set.");
  // An unset PATH counts as empty, so the link is made and the kNotOnPathText error follows.
  return install_cli_link(exe, *home, platform::environment_variable("PATH").value_or(""));
}

}  // namespace tarnix::app
