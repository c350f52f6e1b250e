#pragma once
// The desktop program's shared state: one App for the life of the process,
// shared by reference counting between the command handlers, the session
// turns and the shell. Every member that changes has its own lock; a lock
// is held for a few statements only and never across a wait.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/mcp_cache.hpp"
#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/guarded.hpp"
#include "base/one_shot.hpp"
#include "perms/permissions.hpp"
#include "procs/background.hpp"
#include "session/settings.hpp"
#include "session/settings_store.hpp"
#include "term/terminals.hpp"

namespace tarnix::app {

// What a launch asks the front end to do: open a project folder, prefill the
// composer, or both. Exists only when at least one member is set.
struct OpenRequest {
  std::optional<std::string> project;  // the folder text as given
  std::optional<std::string> ask;      // at most kMaxAskChars characters

  bool operator==(const OpenRequest&) const = default;
};

inline constexpr std::size_t kMaxAskChars = 8000;

// {"project": text or null, "ask": text or null}, in this order.
std::string open_request_to_json_text(const OpenRequest& request);
// The same members as a JSON value.
nlohmann::json open_request_to_json(const OpenRequest& request);

// Reads `--open FOLDER` and `--ask TEXT` from the arguments (the program
// path first). Only the first of each option counts; FOLDER counts only when
// it names an existing folder (links followed); TEXT is cut to its first
// kMaxAskChars characters. Texts that are not UTF-8 are decoded with
// replacement characters. None when neither option gave a value. A relative
// FOLDER is taken against `base` when one is given (a second launch's
// working folder), and then named in full.
std::optional<OpenRequest> parse_launch_args(const std::vector<std::string>& args,
                                             const std::filesystem::path& base = {});

// The questions of one turn that wait for the person's answer, by approval id.
using WaitingApprovals = Guarded<std::map<std::string, OneShotSender<perms::Decision>>>;

// A session whose turn task is alive.
struct RunningTurn {
  CancelToken stop;
  std::shared_ptr<WaitingApprovals> approvals = std::make_shared<WaitingApprovals>();
};

// A session's permission mode and remembered approvals; made on the
// session's first turn and kept until the program ends.
using SessionPermissions = Guarded<perms::PermissionState>;

struct App {
  App(std::filesystem::path data_dir, session::Settings initial, std::optional<OpenRequest> launch);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The data folder (never changes) and the settings behind the settings lock.
  session::SettingsState settings;
  // The one table of background commands of the whole run.
  std::shared_ptr<procs::BackgroundRegistry> background =
      std::make_shared<procs::BackgroundRegistry>();
  // Session id -> its running turn.
  Guarded<std::map<std::string, RunningTurn>> running_sessions;
  // Session id -> its permissions; never removed while the program runs.
  Guarded<std::map<std::string, std::shared_ptr<SessionPermissions>>> session_permissions;
  // Project text -> its connected MCP servers, behind one fair lock that is
  // held across a whole build.
  McpCache mcp_cache;
  // The open integrated terminals, by id.
  term::Terminals terminals;
  // The entries of the latest model list reply, in the service's order.
  Guarded<std::vector<nlohmann::json>> model_list;
  // The stop signal of the sign-in that is polling.
  Guarded<std::optional<CancelToken>> sign_in_slot;
  // The first launch's request, taken once by the front end.
  Guarded<std::optional<OpenRequest>> launch_request;

  const std::filesystem::path& data_dir() const { return settings.data_dir; }
};

// Builds the state from a data folder and the process's arguments: loads the
// settings (defaults when settings.json is missing or unreadable) and keeps
// the launch request.
std::shared_ptr<App> make_app(std::filesystem::path data_dir, const std::vector<std::string>& args);

// make_app on the program's data folder; fails when there is none.
Result<std::shared_ptr<App>> setup_app(const std::vector<std::string>& args);

// The data folder joined with `sessions`.
std::filesystem::path sessions_dir(const App& app);

// A copy of the settings; the defaults when the settings lock is poisoned.
session::Settings current_settings(const App& app);

// When the program exits: closes every terminal (their events stop), then
// stops every background command, ending its process tree, and returns when
// they have stopped.
void on_app_exit(App& app);

}  // namespace tarnix::app
