// The PATH search that both systems share, on top of each one's own search.

#include "platform/program_search.hpp"

#include <string>

#include "platform/environment.hpp"

namespace tarnix::platform {

std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view unset_path) {
  const std::optional<std::string> path = environment_variable("PATH");
  return search_program(name, path ? std::string_view(*path) : unset_path);
}

}  // namespace tarnix::platform
