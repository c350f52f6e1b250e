/*
 * Gathers what an agent turn needs into a `PreparedTurn`, and offers the single steps as functions
 * of their own. `prepare_turn` loads the extensions first, because the MCP connector, the skills
 * and the hooks all draw on them, then prepares the sandbox, whose failure may end the set-up
 * before any server is connected. The project text is the key for trust and sessions, while the
 * folder path is what the files are read from. Problems travel back as values: an error, an empty
 * optional or a field of the result.
 */
#include "host/turn_setup.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/helper_task.hpp"
#include "extensions/instruction_file.hpp"
#include "extensions/mcp_files.hpp"
#include "git/worktrees.hpp"
#include "platform/data_dir.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/system_rules.hpp"
#include "sandbox/prepare.hpp"
#include "session/project_paths.hpp"
#include "session/session_store.hpp"

namespace tarnix::host {
namespace fs = std::filesystem;

McpConnector connect_every_time() {
  // The project text goes unused: with no set kept between calls there is nothing to look up by
  // it.
  return [](std::string_view, const fs::path& folder, const extensions::Extensions& extensions) {
    return mcp::connect_mcp_servers(folder, extensions.servers);
  };
}

std::shared_ptr<TaskPool> HostServices::shared_task_pool() {
  // The static is a plain pointer to a heap `shared_ptr` that is never deleted, so one reference
  // outlives every caller and no destructor joins threads at exit. Catching inside the initializer
  // makes a failure final: the null pool is kept and later calls do not try again.
  static std::shared_ptr<TaskPool>* pool = [] {
    try {
      return new std::shared_ptr<TaskPool>(new TaskPool());
    } catch (const std::exception&) {
      return new std::shared_ptr<TaskPool>();
    }
  }();
  return *pool;
}

Result<fs::path> open_project(std::optional<std::string_view> text) {
  if (text) return session::open_project_folder(*text);
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  // The `error_code` form reports a current folder that cannot be read, for example a deleted one,
  // as an error instead of throwing.
  if (ec) return fail(platform::error_code_text(ec));
  return session::open_project_folder(platform::path_text(here));
}

std::string project_text(const fs::path& folder) {
  return platform::path_text(folder);
}

std::optional<std::string> project_trust(const session::Settings& settings, std::string_view text) {
  auto found = settings.trusted_mcp.find(std::string(text));
  if (found == settings.trusted_mcp.end()) return std::nullopt;
  return found->second;
}

ProjectSetup load_project(const fs::path& data_dir, const fs::path& folder, std::string text,
                          const session::Settings& settings) {
  // Must be looked up before `text` is moved into the result below.
  const std::optional<std::string> trusted = project_trust(settings, text);
  ProjectSetup setup;
  setup.folder = folder;
  setup.extensions =
      extensions::load_extensions(data_dir, folder, settings.disabled_plugins, trusted);
  if (auto config = extensions::load_project_config(folder)) {
    // Without a project configuration the flag stays false, as there is nothing to trust. With
    // one, a missing hash or a different one sets it: a stored "a1" against a configuration hash
    // of "b2" gives true.
    setup.untrusted = !trusted || *trusted != config->hash;
  }
  setup.text = std::move(text);
  return setup;
}

std::optional<session::Session> find_last_session(const fs::path& sessions_dir,
                                                  std::string_view project) {
  const std::shared_ptr<TaskPool> pool = HostServices::shared_task_pool();
  // The first head with an equal project wins, so the result is the newest only because of the
  // order `list_sessions` gives. The pool pointer may be null here.
  for (const session::Head& head : session::list_sessions(sessions_dir, pool.get())) {
    if (head.project != project) continue;
    auto loaded = session::load_session(sessions_dir, head.id);
    // A matching session that does not load ends the search; an older one is not offered in its
    // place.
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
  }
  return std::nullopt;
}

Result<session::Session> make_session(std::string_view project, std::string_view model) {
  try {
    // `new_session` reports failure by throwing; it becomes a returned error here.
    return session::new_session(project, model);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::optional<fs::path> sandbox_git_folder(const fs::path& project) {
  // Found from files the sandbox keeps read-only, without running git: a
  // run would read `.git/commondir` and the repository's configuration,
  // which earlier sandboxed commands may have written.
  if (auto outside = sandbox::outside_git_folder(project)) return outside;
  std::error_code ec;
  // `symlink_status` does not follow links, so a `.git` that is a symbolic link, like one that is
  // a plain file, is not taken as a folder to make writable.
  if (fs::is_directory(fs::symlink_status(project / ".git", ec)) &&
      sandbox::looks_like_git_folder(project / ".git")) {
    return project / ".git";
  }
  return std::nullopt;
}

Result<exec::SandboxSettings> prepare_project_sandbox(const fs::path& project,
                                                      const fs::path& data_dir) {
  std::vector<fs::path> extra;
  // Having no git folder is no error: the sandbox is then prepared with no extra folder.
  if (auto git = sandbox_git_folder(project)) extra.push_back(std::move(*git));
  const auto program = TRY(platform::own_executable());
  return sandbox::prepare_sandbox(program, project, extra, {data_dir});
}

api::ModelLimits fetch_model_limits(const api::ApiConnection& connection, std::string_view model) {
  auto models = api::fetch_models(connection);
  if (!models) return {};
  return api::find_model_limits(*models, model);
}

std::string read_instructions(const fs::path& folder) {
  auto file = extensions::read_instruction_file(folder);
  return file ? std::move(file->text) : std::string();
}

std::optional<std::string> PreparedTurn::mcp_warning() const {
  if (project.extensions.error) return project.extensions.error;
  // The set is null after a stop at the sandbox; the extensions' error above can still be reported
  // then.
  if (!mcp) return std::nullopt;
  for (const auto& status : mcp->statuses) {
    if (status.error) return fmt::format("{}: {}", status.name, *status.error);
  }
  return std::nullopt;
}

PreparedTurn prepare_turn(const HostServices& services, TurnRequest request) {
  PreparedTurn turn;
  if (!request.folder.empty()) {
    turn.project =
        load_project(services.data_dir, request.folder, request.project, request.settings);
  } else {
    // Without a folder only the text is kept: the extensions stay empty and `untrusted` stays
    // false.
    turn.project.text = request.project;
  }

  std::optional<exec::SandboxSettings> sandbox;
  const bool sandbox_on = request.settings.sandbox && request.use_sandbox;
  if (sandbox_on) {
    auto prepared = prepare_project_sandbox(request.folder, services.data_dir);
    if (prepared) {
      sandbox = std::move(*prepared);
    } else {
      turn.sandbox_error = prepared.error();
      // The project and the error are already filled in at this point, but `context` and `mcp` are
      // null, so a caller must check before using them.
      if (request.on_sandbox_failure == SandboxFailure::stop) return turn;
      if (request.permissions) {
        // This writes to the state the caller shares through the request, so the mode shows there
        // too, and nothing in this function sets it back.
        if (auto held = request.permissions->lock()) (*held)->mode = perms::Mode::Plan;
      }
    }
  }

  if (services.connect_mcp) {
    turn.mcp = services.connect_mcp(request.project, request.folder, turn.project.extensions);
  }
  // Covers both an empty connector and one that returned null: from here on the set is never null,
  // only possibly empty.
  if (!turn.mcp) turn.mcp = std::make_shared<const mcp::McpConnectionSet>();

  auto context = std::make_unique<agent::TurnContext>();
  context->context_length = request.limits.context_length;
  context->max_output_tokens = request.limits.max_output_tokens;
  context->tools.project = request.folder;
  // Records that the sandbox was asked for, even when preparing it failed; in that case this is
  // true while `tools.sandbox` below is empty.
  context->tools.sandbox_setting = sandbox_on;
  context->tools.skills = turn.project.extensions.skills;
  context->tools.sandbox = std::move(sandbox);
  // A registry made here belongs to this turn's context alone, unlike the one from the services,
  // which all turns share.
  context->tools.background =
      services.background ? services.background : std::make_shared<procs::BackgroundRegistry>();
  context->tools.pool = services.pool;
  // Request fields are moved out from here on, each at its last use; `folder` is copied because
  // the instructions are still read from it.
  context->model = std::move(request.model);
  context->instructions =
      request.folder.empty() ? std::string() : read_instructions(request.folder);
  context->hooks = turn.project.extensions.hooks;
  context->sessions_dir = std::move(request.sessions_dir);
  context->client = std::move(request.client);
  context->sink = std::move(request.sink);
  // Without permissions from the caller the turn gets a fresh, default state of its own, so the
  // pointer is never null.
  context->permissions = request.permissions ? std::move(request.permissions)
                                             : std::make_shared<Guarded<perms::PermissionState>>();
  context->mcp_tools = turn.mcp;
  context->run_helper = agent::default_helper_runner();
  turn.context = std::move(context);
  return turn;
}

}  // namespace tarnix::host
