/*
 * Starts a turn from a command and runs it to its end on a detached thread. The handlers load or
 * make a session and give it to begin_session_turn, which claims the session in the running table,
 * sets its permission mode, saves it and moves all the thread needs into a PreparedTurn. The
 * thread then answers the message or compacts the conversation, saves again, gives up the claim
 * and sends `end`. The table entry and the turn hold copies of one RunningTurn, so a stop or an
 * answer that arrives through the table reaches the thread.
 */
#include "app/session_turn.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/compaction.hpp"
#include "agent/turn_loop.hpp"
#include "api/connection.hpp"
#include "app/mcp_commands.hpp"
#include "app/session_commands.hpp"
#include "app/session_sink.hpp"
#include "app/usage_commands.hpp"
#include "base/clock.hpp"
#include "host/turn_setup.hpp"
#include "session/project_paths.hpp"
#include "session/session_store.hpp"

namespace tarnix::app {

namespace {

// Keeps the session among the running ones while it lives; dropping it takes
// the session out with its stop signal and waiting questions. A poisoned
// lock leaves the entry in place.
class RunningTurnGuard {
 public:
  // Inserts nothing: the caller must already have put `id` in the running table, or release()
  // could remove another turn's entry.
  RunningTurnGuard(std::shared_ptr<App> app, std::string id)
      : app_(std::move(app)), id_(std::move(id)) {}
  // Moving empties other.app_, so the moved-from guard releases nothing and exactly one guard owns
  // the entry.
  RunningTurnGuard(RunningTurnGuard&& other) noexcept
      : app_(std::move(other.app_)), id_(std::move(other.id_)) {}
  RunningTurnGuard& operator=(RunningTurnGuard&&) = delete;
  ~RunningTurnGuard() { release(); }

  void release() {
    if (!app_) return;
    if (auto running = app_->running_sessions.lock()) (*running)->erase(id_);
    // Makes a second call do nothing. run_session_turn releases early and the destructor calls
    // again later, when the entry under this id may already belong to a newer turn.
    app_.reset();
  }

 private:
  std::shared_ptr<App> app_;
  std::string id_;
};

// All that the thread owns. Members are destroyed in reverse order, so the guard gives up the
// session before the rest goes; begin_session_turn fills the fields by position, so their order
// matters there too.
struct PreparedTurn {
  TurnInput input;
  std::shared_ptr<api::ApiConnection> connection;
  std::filesystem::path folder;
  RunningTurn running;
  std::shared_ptr<SessionPermissions> permissions;
  api::ModelLimits limits;
  RunningTurnGuard guard;
};

// Reports a problem without ending the turn: several of these may come before the one `end` event.
void send_error(const SessionSink& sink, std::string_view code, std::string_view message) {
  emit_session_event(sink, {{"code", code}, {"kind", "error"}, {"message", message}});
}

// The turn's own work, after the sink exists; never throws.
void run_turn_work(PreparedTurn& turn, const std::shared_ptr<SessionSink>& sink) {
  App& app = *turn.input.app;
  session::Session& session = turn.input.session;
  host::HostServices services;
  services.data_dir = app.data_dir();
  services.background = app.background;
  // The desktop keeps each project's servers while their configuration stays.
  services.connect_mcp = [app = turn.input.app](std::string_view project,
                                                const std::filesystem::path&,
                                                const extensions::Extensions& extensions) {
    return connect_project_mcp(*app, project, extensions, Reconnect::No);
  };

  host::TurnRequest request;
  request.project = session.project;
  request.folder = turn.folder;
  request.settings = current_settings(app);
  request.on_sandbox_failure = host::SandboxFailure::plan_mode;
  request.model = turn.input.model;
  request.limits = turn.limits;
  request.client = turn.connection;
  request.sink = sink;
  request.permissions = turn.permissions;
  request.sessions_dir = sessions_dir(app);
  host::PreparedTurn prepared = host::prepare_turn(services, std::move(request));

  // One warning about the extensions and servers, then the sandbox's (the
  // set-up has already put the session in plan mode).
  if (auto warning = prepared.mcp_warning()) send_error(*sink, "mcp", *warning);
  if (prepared.sandbox_error) send_error(*sink, "mcp", prepared.sandbox_error->message);
  // Without a context the agent does not run, but run_session_turn still saves the session and
  // sends `end`.
  if (!prepared.context) return;

  // The presence of input picks the work: a message runs the agent, none means a compaction.
  if (const auto& input = turn.input.input) {
    agent::run_agent_turn(*prepared.context, session, input->display, input->prompt,
                          input->attachments, turn.running.stop);
    return;
  }
  try {
    agent::CompactionContext compaction{turn.limits.context_length, turn.limits.max_output_tokens,
                                        turn.input.model, *turn.connection,
                                        [&sink](const session::AgentEvent& e) { sink->send(e); }};
    agent::compact_conversation(compaction, session, agent::ForceCompaction::Yes,
                                turn.running.stop);
    // Reached only when the compaction did not throw, so a failed one leaves the time as it was.
    session.updated = now_ms();
  } catch (const std::exception& e) {
    send_error(*sink, agent::kTurnFailedCode, e.what());
  }
}

void run_session_turn(PreparedTurn turn) {
  App& app = *turn.input.app;
  session::Session& session = turn.input.session;
  auto sink = std::make_shared<SessionSink>(*turn.input.events, session.id, turn.running.approvals);
  try {
    run_turn_work(turn, sink);
  } catch (const std::exception& e) {
    send_error(*sink, agent::kTurnFailedCode, e.what());
  } catch (...) {
    send_error(*sink, agent::kTurnFailedCode, "The turn failed.");
  }
  // Runs after a failed turn too, so whatever the turn had changed in the session is stored. A
  // failed save is reported and `end` still follows.
  if (auto saved = session::save_session(sessions_dir(app), session); !saved) {
    send_error(*sink, "save", saved.error().message);
  }
  // The release sits between the save and `end`. After the save, because the next turn loads the
  // session from the store; before `end`, because a front end that sends its next message on `end`
  // would otherwise be told "busy", and session_usage would still find the session running.
  turn.guard.release();
  nlohmann::json end = {{"kind", "end"}};
  try {
    end["session"] = session_usage(app, session);
  } catch (const std::exception&) {
    end["session"] = nullptr;
  }
  emit_session_event(*sink, end);
}

}  // namespace

Result<std::string> begin_session_turn(TurnInput input) {
  App& app = *input.app;
  auto connection = api::connect_api();
  // Passes on the code, not the message, because callers receive "signed_out" as the text.
  if (!connection) return fail(connection.error().code);
  auto folder = TRY(session::open_project_folder(input.session.project));

  // A copy, because `input` is moved away before the id is returned.
  const std::string id = input.session.id;
  RunningTurn running;
  // Declared outside the block so that its destructor, which takes the same lock, runs after the
  // lock is free. While it is empty, an early return removes nothing, so a "busy" rejection leaves
  // the other turn's entry alone.
  std::optional<RunningTurnGuard> guard;
  {
    auto table = TRY(app.running_sessions.lock());
    // Check and insertion share one lock, so of two commands for the same session only one can
    // claim it. From the guard on, each failing return below frees the session again.
    if (table->contains(id)) return fail(std::string(kBusyText));
    table->emplace(id, running);
    guard.emplace(input.app, id);
  }

  std::shared_ptr<SessionPermissions> permissions;
  {
    auto table = TRY(app.session_permissions.lock());
    // An entry from an earlier turn is reused, so only its mode is overwritten below.
    auto& entry = (*table)[id];
    if (!entry) entry = std::make_shared<SessionPermissions>();
    permissions = entry;
  }
  {
    auto held = TRY(permissions->lock());
    held->mode = input.mode;
  }

  const api::ModelLimits limits = write_model_limits(app, input.model);
  if (input.input) session::apply_title_rule(input.session, input.input->display);
  // Saved before the thread starts, so a new session is in the store by the time the caller gets
  // its id.
  TRY(session::save_session(sessions_dir(app), input.session));

  // `running` is copied to keep sharing its approvals with the table entry. Moving the guard out
  // leaves the local one empty, so returning from here does not free the session while the thread
  // works.
  PreparedTurn turn{
      std::move(input),       std::make_shared<api::ApiConnection>(std::move(*connection)),
      std::move(folder),      running,
      std::move(permissions), limits,
      std::move(*guard)};
  try {
    // A turn waits on the model service and on the person for minutes: it
    // runs on a thread of its own, never on a worker of the task pool.
    std::thread(run_session_turn, std::move(turn)).detach();
  } catch (const std::system_error& e) {
    // The turn, and with it the guard, is dropped: the session is free again.
    return fail(fmt::format("The turn could not start: {}", e.what()));
  }
  return id;
}

namespace handlers {

Answer send_message(CommandContext& c) {
  const session::SendArgs& args = c.args.send_args("args");
  session::Session session;
  if (args.session_id) {
    auto loaded = session::load_session(sessions_dir(c.app), *args.session_id);
    if (!loaded) return reject(loaded.error().message);
    session = std::move(*loaded);
  } else {
    auto made = host::make_session(args.project, args.model);
    if (!made) return reject(made.error().message);
    session = std::move(*made);
  }
  // Model and mode come from this message, even when the session was loaded from the store.
  auto id = begin_session_turn({c.app_share, c.events_share, std::move(session), args.model,
                                UserInput{args.display, args.prompt, args.attachments}, args.mode});
  if (!id) return reject(id.error().message);
  return JsonText::string(*id);
}

Answer session_compact(CommandContext& c) {
  auto loaded = session::load_session(sessions_dir(c.app), c.args.text("id"));
  if (!loaded) return reject(loaded.error().message);
  auto id = begin_session_turn({c.app_share, c.events_share, std::move(*loaded),
                                c.args.text("model"), std::nullopt, session::Mode::Ask});
  if (!id) return reject(id.error().message);
  return JsonText::string(*id);
}

}  // namespace handlers

}  // namespace tarnix::app
