/*
 * Creates a turn's shared tool state, and records and looks up read paths under the lock of their
 * set.
 */
#include "tools/tool_context.hpp"
#include "platform/system_rules.hpp"

#include <utility>

namespace tarnix::tools {

// The returned temporary is built straight in the caller's object: the mutex member rules out
// moving a named local.
ToolContext new_tool_context(std::filesystem::path project, UseSandbox sandbox_setting) {
  return ToolContext{.project = std::move(project),
                     .sandbox_setting = sandbox_setting == UseSandbox::Yes,
                     .skills = {},
                     .sandbox = std::nullopt,
                     .background = std::make_shared<procs::BackgroundRegistry>(),
                     .pool = nullptr,
                     .files_read = {},
                     .write_lock = {}};
}

// Remembering a path twice leaves one entry.
void remember_read_file(const ToolContext& context, const std::filesystem::path& path) {
  auto files = context.files_read.lock();
  if (files) (*files)->insert(platform::path_text(path));
}

bool was_file_read(const ToolContext& context, const std::filesystem::path& path) {
  auto files = context.files_read.lock();
  return files && (*files)->contains(platform::path_text(path));
}

}  // namespace tarnix::tools
