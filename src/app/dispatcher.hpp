#pragma once
// The command dispatcher: selects the handler by the command's name, reads
// the arguments from the call's JSON object and answers the call exactly
// once, either at once (sync commands) or from a task on the task pool. The
// shell's command channel and the in-process test transport both call it.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/events.hpp"
#include "app/reply.hpp"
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

// What a handler gets: the shared state, the emitter of events to the
// windows, and its arguments, already read.
struct CommandContext {
  App& app;
  EventSink& events;
  const Args& args;
  std::string_view command;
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

using Handler = std::function<Answer(CommandContext&)>;
using HandlerTable = std::map<std::string, Handler, std::less<>>;

// The handlers of the commands built so far.
HandlerTable default_handlers();

// The rejection of a command of the table whose handler is not in the
// dispatcher's handler table.
std::string not_available_text(std::string_view name);

class Dispatcher {
 public:
  // `app` and `events` must not be null (std::invalid_argument); `pool` must
  // outlive the dispatcher.
  Dispatcher(std::shared_ptr<App> app, std::shared_ptr<EventSink> events, TaskPool& pool,
             HandlerTable handlers = default_handlers());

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
  HandlerTable handlers_;
};

}  // namespace tarnix::app
