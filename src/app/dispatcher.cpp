#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace tarnix::app {

namespace {

// Answers a call once; a call dropped without an answer (a task discarded
// when the pool shuts down) is rejected rather than left open.
class OnceReply {
 public:
  OnceReply(std::string_view command, ReplyFn reply)
      : command_(command), reply_(std::move(reply)) {}
  OnceReply(OnceReply&& other) noexcept
      : command_(other.command_), reply_(std::exchange(other.reply_, nullptr)) {}
  OnceReply& operator=(OnceReply&&) = delete;
  ~OnceReply() {
    if (reply_) {
      send(Outcome{false,
                   JsonText::string(fmt::format("Command {} ended without an answer.", command_))});
    }
  }

  void send(Outcome outcome) {
    if (!reply_) return;
    ReplyFn reply = std::exchange(reply_, nullptr);
    try {
      reply(std::move(outcome));
    } catch (...) {  // the channel's own failure ends here
    }
  }

 private:
  std::string_view command_;  // names of the command table live for the program
  ReplyFn reply_;
};

Answer run(const CommandSpec& spec, const Handler* handler, App& app, EventSink& events,
           const json::Node& args) {
  try {
    auto read = read_args(spec, args);
    if (!read) return reject(read.error().message);
    if (handler == nullptr || !*handler) return reject(not_available_text(spec.name));
    CommandContext context{app, events, *read, spec.name};
    return (*handler)(context);
  } catch (const std::exception& e) {
    return reject(fmt::format("Command {} failed: {}", spec.name, e.what()));
  } catch (...) {
    return reject(fmt::format("Command {} failed.", spec.name));
  }
}

}  // namespace

std::string not_available_text(std::string_view name) {
  return fmt::format("Command {} is not available in this build.", name);
}

Dispatcher::Dispatcher(std::shared_ptr<App> app, std::shared_ptr<EventSink> events, TaskPool& pool,
                       HandlerTable handlers)
    : app_(std::move(app)),
      events_(std::move(events)),
      pool_(pool),
      handlers_(std::move(handlers)) {
  if (!app_ || !events_)
    throw std::invalid_argument("the dispatcher needs the state and an event sink");
}

bool Dispatcher::dispatch(std::string_view name, json::Node args, ReplyFn reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  auto found = handlers_.find(spec->name);
  Handler handler = found == handlers_.end() ? Handler() : found->second;
  OnceReply once(spec->name, std::move(reply));

  if (spec->kind == CommandKind::Sync) {
    once.send(to_outcome(run(*spec, &handler, *app_, *events_, args)));
    return true;
  }
  // The task holds everything it uses, so it may outlive this dispatcher.
  pool_.submit([spec, handler = std::move(handler), app = app_, events = events_,
                args = std::move(args), once = std::move(once)]() mutable {
    once.send(to_outcome(run(*spec, &handler, *app, *events, args)));
  });
  return true;
}

void Dispatcher::call(std::string_view name, json::Node args, ReplyFn reply) {
  // dispatch() leaves `reply` untouched when it does not take the call.
  auto shared = std::make_shared<ReplyFn>(std::move(reply));
  bool handled = dispatch(name, std::move(args), [shared](Outcome o) { (*shared)(std::move(o)); });
  if (!handled) (*shared)(Outcome{false, JsonText::string(command_not_found_text(name))});
}

}  // namespace tarnix::app
