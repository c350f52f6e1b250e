#pragma once
// The `project_files` command: the project files that fit what the person
// typed after an at sign, best first, for the composer's completions.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"

namespace tarnix::app {

// Files the walk lists at most, and paths the reply holds at most.
inline constexpr std::size_t kProjectFileWalkLimit = 4000;
inline constexpr std::size_t kProjectFileReplyLimit = 12;

// The paths of `candidates` (in byte order) whose lower-cased text holds the
// lower-cased `query`, those whose file name starts with it first, shorter
// paths first within each group, ties in candidate order; at most
// kProjectFileReplyLimit of them.
std::vector<std::string> rank_project_files(const std::vector<std::string>& candidates,
                                            std::string_view query);

// The handlers of the command table's rows of the same names.
namespace handlers {
Answer project_files(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
