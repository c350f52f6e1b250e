#include "platform/program_search.hpp"

#include <string>

#include "platform/windows/win_support.hpp"

namespace tarnix::platform {

bool is_executable_file(const std::filesystem::path& path) {
  // Windows has no execute bit: a regular file (not a folder, not a
  // reparse point's folder) is one the system may start.
  const DWORD attributes = ::GetFileAttributesW(win::wpath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::filesystem::path> search_program(std::string_view name,
                                                    std::string_view path_list) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  while (!path_list.empty()) {
    const size_t semicolon = path_list.find(';');
    std::string entry(path_list.substr(0, semicolon));
    path_list =
        semicolon == std::string_view::npos ? std::string_view() : path_list.substr(semicolon + 1);
    std::erase(entry, '"');
    const std::filesystem::path folder(win::wide(entry));
    if (entry.empty() || !folder.is_absolute()) continue;
    const std::filesystem::path candidate = folder / win::wide(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tarnix::platform
