#pragma once
// Which excludes file git applies to a repository: the last
// `core.excludesFile` of the system, global and repository configuration
// (read as git reads them, includes followed, without starting git), or
// `$XDG_CONFIG_HOME/git/ignore` (`~/.config/git/ignore`) when none sets one.
// The environment is read on every call: HOME, XDG_CONFIG_HOME,
// GIT_CONFIG_GLOBAL, GIT_CONFIG_SYSTEM and GIT_CONFIG_NOSYSTEM.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::tools {

// The value of `core.excludesFile` after reading the configuration file
// `file` (its includes followed), starting from `current`.
std::optional<std::string> excludes_file_setting(const std::filesystem::path& file,
                                                 std::optional<std::string> current);

// The excludes file for the work tree `work_tree`, whose shared git folder
// is `common_dir`; empty when there is none to read.
std::filesystem::path git_excludes_file(const std::filesystem::path& work_tree,
                                        const std::filesystem::path& common_dir);

}  // namespace tarnix::tools
