#pragma once
// The state that the tool calls of one turn share: the project, its skills,
// the sandbox, the background commands and the files the agent has read.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/task_pool.hpp"
#include "exec/sandbox_settings.hpp"
#include "procs/background.hpp"
#include "session/skill.hpp"

namespace tarnix::tools {

// Built by the host for each turn and completed by it (skills, sandbox, the
// shared background registry) before the turn starts; afterwards only
// `files_read` and `write_lock` change, from tool calls that may run at the
// same time. Neither copyable nor movable: it lives inside the turn's context.
struct ToolContext {
  std::filesystem::path project;  // from session::open_project_folder
  bool sandbox_setting = false;   // the person's sandbox setting
  std::vector<session::Skill> skills;
  std::optional<exec::SandboxSettings> sandbox;  // the prepared sandbox, when there is one
  std::shared_ptr<procs::BackgroundRegistry> background;
  // Where blocking work (searches, listings, name look-ups) runs; null: on
  // the calling thread.
  std::shared_ptr<TaskPool> pool;
  // Resolved paths, compared as exact texts.
  mutable Guarded<std::set<std::string>> files_read;
  // Held by a file write from its check against the prepared text to the end
  // of the write.
  mutable std::mutex write_lock;
};

// The person's sandbox setting, as a new context is given it.
enum class UseSandbox : bool { No, Yes };

// A context with no skills, no sandbox, a new empty background registry and
// no files read.
ToolContext new_tool_context(std::filesystem::path project, UseSandbox sandbox_setting);

// Adds `path` to the files read (nothing when that lock is poisoned).
void remember_read_file(const ToolContext& context, const std::filesystem::path& path);

// Whether `path` was remembered in this context (false when that lock is
// poisoned).
bool was_file_read(const ToolContext& context, const std::filesystem::path& path);

}  // namespace tarnix::tools
