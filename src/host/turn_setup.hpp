#pragma once
// The set-up of an agent turn that both programs share: the project folder,
// its extensions and their trust, the sandbox, the MCP servers, the model
// limits, the instruction text, the tool context and the helper runner,
// gathered into the TurnContext that agent::run_agent_turn takes.
//
// A program holds one HostServices for its whole run and calls
// prepare_turn for a turn (the desktop program before every turn, the
// command-line program once for its conversation). Nothing here writes to
// the terminal or sends an event: every problem comes back as a value, and
// each program reports it its own way. The steps are also callable one by
// one for a program that needs them apart (a session's look-up, the model
// limits).
//
//   host::HostServices services{data_dir, background, pool, connector};
//   host::TurnRequest request{...project, folder, settings, model, limits,
//                             client, sink, permissions, sessions_dir...};
//   host::PreparedTurn turn = host::prepare_turn(services, std::move(request));
//   if (auto warning = turn.mcp_warning()) ...    // the desktop's "mcp" event
//   if (turn.sandbox_error) ...                    // see SandboxFailure
//   agent::run_agent_turn(*turn.context, session, display, prompt, attachments, cancel);

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/turn_context.hpp"
#include "api/connection.hpp"
#include "api/sign_in.hpp"
#include "base/error.hpp"
#include "base/guarded.hpp"
#include "base/task_pool.hpp"
#include "exec/sandbox_settings.hpp"
#include "extensions/loader.hpp"
#include "mcp/connection_set.hpp"
#include "perms/permissions.hpp"
#include "procs/background.hpp"
#include "session/session_record.hpp"
#include "session/settings.hpp"

namespace tarnix::host {

// Connects the MCP servers of a project's extensions, or hands back a set
// the program keeps from before (the desktop's per-project cache). Cannot
// fail: a server that fails has its text in its status.
using McpConnector = std::function<std::shared_ptr<const mcp::McpConnectionSet>(
    std::string_view project, const std::filesystem::path& folder,
    const extensions::Extensions& extensions)>;

// A connector that connects the servers for every call, in `folder`.
McpConnector connect_every_time();

// What a program keeps for every turn of its run.
struct HostServices {
  std::filesystem::path data_dir;  // the person's data folder (need not exist)
  // The background commands of the whole run, shared by every turn.
  std::shared_ptr<procs::BackgroundRegistry> background =
      std::make_shared<procs::BackgroundRegistry>();
  // Where blocking tool work runs (searches, listings, name look-ups).
  std::shared_ptr<TaskPool> pool = shared_task_pool();
  McpConnector connect_mcp = connect_every_time();

  // One pool for the whole process, made on first use and never destroyed
  // (a look-up still running at exit must not hold the exit up). Null when
  // its threads could not be started; tools then work on the calling thread.
  static std::shared_ptr<TaskPool> shared_task_pool();
};

// The project folder: `text` when given, else the process's current folder,
// checked and made canonical by session::open_project_folder (whose texts
// are the errors).
Result<std::filesystem::path> open_project(std::optional<std::string_view> text);

// The text a project is known by in the settings and the session files: the
// canonical folder as text.
std::string project_text(const std::filesystem::path& folder);

// The project's extensions and whether its own configuration is trusted.
struct ProjectSetup {
  std::filesystem::path folder;  // canonical
  std::string text;              // what trust and sessions are looked up by
  extensions::Extensions extensions;
  // The project has MCP or hooks files, and the settings hold no trust hash
  // for `text` or a different one: its own hooks and servers are left out.
  bool untrusted = false;
};

// The trust hash the settings hold for the project `text`, if any.
std::optional<std::string> project_trust(const session::Settings& settings, std::string_view text);

// Loads the extensions of `folder` with the settings' disabled plugins and
// the trust hash stored under `text` exactly. Never fails (a configuration
// that does not read is in `extensions.error`).
ProjectSetup load_project(const std::filesystem::path& data_dir,
                          const std::filesystem::path& folder, std::string text,
                          const session::Settings& settings);

// The newest session of the sessions folder whose project is `project`
// exactly, loaded; none when there is none or its file cannot be read.
std::optional<session::Session> find_last_session(const std::filesystem::path& sessions_dir,
                                                  std::string_view project);

// A new session (random id, both times now); fails when the system's random
// source does.
Result<session::Session> make_session(std::string_view project, std::string_view model);

// The repository's shared git folder that the sandbox may make writable, when
// it is safe to, found without running git: the project's own `.git` folder
// (sandbox::looks_like_git_folder), or sandbox::outside_git_folder (the repository the
// project lies in, or whose linked worktree it is and that names it back). A
// folder named by files a sandboxed command could write (a crafted .git file
// or commondir) is not taken. None on any failure.
std::optional<std::filesystem::path> sandbox_git_folder(const std::filesystem::path& project);

// The prepared sandbox of `project` for this program: sandbox_git_folder,
// the own executable (its failure is the system's text) and
// sandbox::prepare_sandbox (whose texts are the errors), which keeps the
// data folder `data_dir` read-only.
Result<exec::SandboxSettings> prepare_project_sandbox(const std::filesystem::path& project,
                                                      const std::filesystem::path& data_dir);

// The limits of `model` from one GET /models; both unknown on any failure.
api::ModelLimits fetch_model_limits(const api::ApiConnection& connection, std::string_view model);

// The project's instruction text; empty without an instruction file.
std::string read_instructions(const std::filesystem::path& folder);

// What a program does when the sandbox is on but cannot be prepared.
enum class SandboxFailure {
  // Stop before the MCP servers are connected: `context` stays null (the
  // command-line program ends its run with the error).
  stop,
  // Go on without the sandbox and set the permission mode to `plan` (the
  // desktop program warns with the error).
  plan_mode,
};

// One turn's inputs from the program.
struct TurnRequest {
  std::string project;           // the project text (trust and MCP cache key)
  std::filesystem::path folder;  // canonical, from open_project / open_project_folder
  session::Settings settings;    // a copy, read for this turn
  bool use_sandbox = true;       // false turns the sandbox off whatever the settings say
  SandboxFailure on_sandbox_failure = SandboxFailure::plan_mode;
  std::string model;
  api::ModelLimits limits;
  std::shared_ptr<api::ModelClient> client;
  std::shared_ptr<agent::AgentSink> sink;
  std::shared_ptr<Guarded<perms::PermissionState>> permissions;
  std::optional<std::filesystem::path> sessions_dir;  // where the turn saves between rounds
};

struct PreparedTurn {
  ProjectSetup project;  // its extensions' skills and hooks are copied into `context`
  std::shared_ptr<const mcp::McpConnectionSet> mcp;  // null when `context` is null
  std::optional<Error> sandbox_error;                // the sandbox was on and failed
  std::unique_ptr<agent::TurnContext> context;       // null after SandboxFailure::stop

  // The one warning about extensions and servers: the extensions' error,
  // else "{server}: {error}" of the first server that failed.
  std::optional<std::string> mcp_warning() const;
};

// Runs the set-up in this order: the project's extensions (load_project;
// when `folder` is empty, no extensions), the sandbox when the settings'
// `sandbox` and `use_sandbox` are both on, the MCP servers through the
// connector, the instruction text, then the context: a tool context for the
// folder with the shared background registry and pool, the extensions'
// skills, the sandbox when it was prepared; the hooks, the MCP set, the
// model and its limits, the client, sink, permissions, sessions folder and
// the helper runner. Never fails as a whole.
PreparedTurn prepare_turn(const HostServices& services, TurnRequest request);

}  // namespace tarnix::host
