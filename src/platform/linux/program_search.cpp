/*
 * Looks a bare program name up in a colon-separated folder list and returns the first match that
 * is an executable regular file.
 */
#include "platform/program_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tarnix::platform {

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st;
  // The type check is needed because directories usually pass X_OK as well; stat follows links, so
  // a link to a program counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> search_program(std::string_view name,
                                                    std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (!path_list.empty()) {
    const size_t colon = path_list.find(':');
    const std::string_view entry = path_list.substr(0, colon);
    path_list = colon == std::string_view::npos ? std::string_view() : path_list.substr(colon + 1);
    // Empty and relative entries are skipped, so the result does not depend on the working
    // directory: for "ls", the list "bin::/opt/" tries only "/opt/ls".
    if (entry.empty() || entry.front() != '/') continue;
    std::string candidate(entry);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

}  // namespace tarnix::platform
