/*
 * Makes the folder after a second launch's first "--open" absolute by resolving it against that
 * launch's own directory: "../b" from "/work/a" becomes "/work/b".
 */
#include <algorithm>
#include <filesystem>

#include "shell/desktop.hpp"

namespace tarnix::shell {

std::vector<std::string> second_launch_args(std::vector<std::string> args, const std::string& cwd) {
  if (args.empty() || cwd.empty()) return args;
  // The search skips the first argument, the program's name; the check above ensures there is one.
  auto open = std::find(std::next(args.begin()), args.end(), "--open");
  if (open == args.end() || std::next(open) == args.end()) return args;
  std::string& folder = *std::next(open);
  if (!folder.empty() && std::filesystem::path(folder).is_relative()) {
    folder = (std::filesystem::path(cwd) / folder).lexically_normal().string();
    // "dir/." normalises to "dir/"; the folder is named without the slash.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  }
  return args;
}

}  // namespace tarnix::shell
