#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnix::app {

namespace {

Answer run(const Command& command, const std::shared_ptr<App>& app,
           const std::shared_ptr<EventSink>& events, HandlerServices& services,
           const json::Node& args, CallReply& reply) {
  try {
    auto read = read_args(command, args);
    if (!read) return reject(read.error().message);
    if (!command.handler) return reject(not_available_text(command.name));
    CommandContext context{*app, *events, *read, command.name, services, app, events, &reply};
    return command.handler(context);
  } catch (const std::exception& e) {
    return reject(fmt::format("Command {} failed: {}", command.name, e.what()));
  } catch (...) {
    return reject(fmt::format("Command {} failed.", command.name));
  }
}

}  // namespace

HandlerServices::HandlerServices(HandlerOptions options)
    : shell(options.shell ? std::move(options.shell) : no_shell_actions()),
      // The system clock is static: shared without an owner.
      clock(options.clock
                ? std::move(options.clock)
                : std::shared_ptr<api::ApiClock>(std::shared_ptr<void>(), &api::system_clock())) {}

CallReply::CallReply(std::string_view command, ReplyFn reply)
    : command_(command), reply_(std::move(reply)) {}

CallReply::CallReply(CallReply&& other) noexcept
    : command_(other.command_), reply_(std::exchange(other.reply_, nullptr)) {}

CallReply::~CallReply() {
  if (reply_) {
    send(Outcome{false,
                 JsonText::string(fmt::format("Command {} ended without an answer.", command_))});
  }
}

void CallReply::send(Outcome outcome) {
  if (!reply_) return;
  ReplyFn reply = std::exchange(reply_, nullptr);
  try {
    reply(std::move(outcome));
  } catch (...) {  // the channel's own failure ends here
  }
}

CallReply CommandContext::defer() {
  if (reply == nullptr) throw std::logic_error("the call's reply was taken already");
  return std::move(*std::exchange(reply, nullptr));
}

namespace {

// Runs the deferred work and sends what it gives, or the text of its failure.
void answer_with(CallReply& reply, std::move_only_function<Answer()>& work) {
  try {
    reply.send(work());
  } catch (const std::exception& e) {
    reply.send(reject(e.what()));
  } catch (...) {
    reply.send(reject("The command failed."));
  }
}

Outcome could_not_start(const std::exception& e) {
  return to_outcome(reject(fmt::format("The command could not start: {}", e.what())));
}

// Queues `task` on `pool`, which answers through `reply`; a task the pool
// refuses at once (no worker can start) is answered with the reason. The
// task's own failures are answered inside it, so they never reach its future.
void answer_on_pool_task(TaskPool& pool, const std::shared_ptr<CallReply>& reply,
                         std::move_only_function<void()> task) {
  std::future<void> queued = pool.submit(std::move(task));
  if (queued.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  try {
    queued.get();
  } catch (const std::system_error& e) {
    reply->send(could_not_start(e));
  } catch (const std::exception&) {  // broken promise: the dropped reply has answered
  }
}

}  // namespace

Answer answer_on_own_thread(CommandContext& context, std::move_only_function<Answer()> work) {
  auto reply = std::make_shared<CallReply>(context.defer());
  try {
    std::thread([reply, work = std::move(work)]() mutable { answer_with(*reply, work); }).detach();
  } catch (const std::system_error& e) {
    reply->send(could_not_start(e));
  }
  return JsonText::null();
}

Answer answer_on_pool(CommandContext& context, TaskPool& pool,
                      std::move_only_function<Answer()> work) {
  // A task the pool never runs drops the reply, which rejects the call.
  auto reply = std::make_shared<CallReply>(context.defer());
  answer_on_pool_task(pool, reply,
                      [reply, work = std::move(work)]() mutable { answer_with(*reply, work); });
  return JsonText::null();
}

std::string not_available_text(std::string_view name) {
  return fmt::format("Command {} is not available in this build.", name);
}

Dispatcher::Dispatcher(std::shared_ptr<App> app, std::shared_ptr<EventSink> events, TaskPool& pool,
                       HandlerOptions options, std::span<const Command> commands)
    : app_(std::move(app)),
      events_(std::move(events)),
      pool_(pool),
      services_(std::make_shared<HandlerServices>(std::move(options))),
      commands_(commands.begin(), commands.end()) {
  services_->pool = &pool_;
  if (!app_ || !events_)
    throw std::invalid_argument("the dispatcher needs the state and an event sink");
}

bool Dispatcher::dispatch(std::string_view name, json::Node args, ReplyFn reply) {
  const Command* found = find_command(name, commands_);
  if (!found) return false;
  const Command& command = *found;
  CallReply once(command.name, std::move(reply));

  if (command.kind == CommandKind::Sync) {
    once.send(run(command, app_, events_, *services_, args, once));
    return true;
  }
  // The task holds everything it uses, so it may outlive this dispatcher.
  auto shared = std::make_shared<CallReply>(std::move(once));
  answer_on_pool_task(
      pool_, shared,
      [command, app = app_, events = events_, services = services_, args = std::move(args),
       shared]() mutable { shared->send(run(command, app, events, *services, args, *shared)); });
  return true;
}

void Dispatcher::call(std::string_view name, json::Node args, ReplyFn reply) {
  // dispatch() leaves `reply` untouched when it does not take the call.
  auto shared = std::make_shared<ReplyFn>(std::move(reply));
  bool handled = dispatch(name, std::move(args), [shared](Outcome o) { (*shared)(std::move(o)); });
  if (!handled) (*shared)(Outcome{false, JsonText::string(command_not_found_text(name))});
}

}  // namespace tarnix::app
