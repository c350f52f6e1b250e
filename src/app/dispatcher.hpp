#pragma once
// The command dispatcher: finds the command's row by its name, reads the
// arguments from the call's JSON object and answers the call exactly once,
// either at once (sync commands) or from a task on the task pool. The
// shell's command channel and the in-process test transport both call it.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/connection.hpp"
#include "app/app_state.hpp"
#include "app/background_threads.hpp"
#include "app/commands.hpp"
#include "app/events.hpp"
#include "app/reply.hpp"
#include "app/shell_actions.hpp"
#include "base/task_pool.hpp"
#include "json/node.hpp"

namespace tarnix::app {

// Answers a call exactly once: a reply dropped without an answer (a task
// discarded when the pool shuts down, a deferred answer never given) rejects
// the call rather than leaving it open.
class CallReply {
 public:
  CallReply(std::string_view command, ReplyFn reply);
  CallReply(CallReply&& other) noexcept;
  CallReply& operator=(CallReply&&) = delete;
  ~CallReply();

  // The first call answers; later ones do nothing.
  void send(Outcome outcome);
  void send(Answer answer) { send(to_outcome(std::move(answer))); }

 private:
  std::string_view command_;  // names of the command table live for the program
  ReplyFn reply_;
};

// What the program gives the handlers beyond the state and the events.
struct HandlerOptions {
  std::shared_ptr<ShellActions> shell;   // none: no_shell_actions()
  std::shared_ptr<api::ApiClock> clock;  // none: the system's steady clock
};

// What the handlers of one dispatcher share, for as long as the dispatcher
// or one of its tasks holds it: the options, each given or its stand-in,
// and the sign-in polls that outlive their calls, which are stopped and
// joined when the last share goes.
struct HandlerServices {
  explicit HandlerServices(HandlerOptions options);

  std::shared_ptr<ShellActions> shell;   // never null
  std::shared_ptr<api::ApiClock> clock;  // never null
  BackgroundThreads sign_in_polls;
  // The dispatcher's task pool, for parallel work inside a handler.
  TaskPool* pool = nullptr;
};

// What a handler gets: the shared state, the emitter of events to the
// windows, its arguments, already read, and the dispatcher's services.
struct CommandContext {
  App& app;
  EventSink& events;
  const Args& args;
  std::string_view command;
  HandlerServices& services;
  // Shares of the state and the emitter, for work that outlives the handler.
  std::shared_ptr<App> app_share;
  std::shared_ptr<EventSink> events_share;
  CallReply* reply = nullptr;

  // Takes the call's reply, to be answered later from elsewhere; what the
  // handler then returns is not sent. Only once.
  CallReply defer();
};

// Answers the call from a thread of its own that runs `work`, and returns at
// once (its result is not sent): for commands that wait on outside peers for
// long and must hold no worker of the task pool meanwhile.
Answer answer_on_own_thread(CommandContext& context, std::move_only_function<Answer()> work);

// The same on a task of `pool`: for blocking work (a file walk) that should
// not hold the command's own worker either.
Answer answer_on_pool(CommandContext& context, TaskPool& pool,
                      std::move_only_function<Answer()> work);

// The rejection of a command whose row has no handler.
std::string not_available_text(std::string_view name);

class Dispatcher {
 public:
  // Answers the commands of `commands` (a copy is kept): the command table,
  // or a test's rows in its place. `app` and `events` must not be null
  // (std::invalid_argument); `pool` must outlive the dispatcher.
  Dispatcher(std::shared_ptr<App> app, std::shared_ptr<EventSink> events, TaskPool& pool,
             HandlerOptions options = {}, std::span<const Command> commands = command_table());

  // Runs the call of the command `name`. A sync command is answered before
  // this returns; a task command is answered later, from a pool thread.
  // Returns false, without calling `reply`, when no command has this name.
  // A handler's exception becomes a rejection text; `reply` is called
  // exactly once in every other case.
  bool dispatch(std::string_view name, json::Node args, ReplyFn reply);

  // dispatch(), rejecting an unknown name with "Command {} not found".
  void call(std::string_view name, json::Node args, ReplyFn reply);

 private:
  std::shared_ptr<App> app_;
  std::shared_ptr<EventSink> events_;
  TaskPool& pool_;
  std::shared_ptr<HandlerServices> services_;
  std::vector<Command> commands_;
};

}  // namespace tarnix::app
