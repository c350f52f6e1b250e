/*
 * Runs commands through a real dispatcher and thread pool inside the test process and turns the
 * completion callback into a future. A call's JSON text is parsed, handed to the dispatcher and
 * answered through a promise; the blocking form waits on that future up to a limit.
 */
#include "support/app/test_transport.hpp"

#include <stdexcept>
#include <string>

namespace tarnix::app {

std::vector<Command> with_handlers(const HandlerTable& handlers) {
  std::vector<Command> commands;
  for (const Command& command : command_table()) {
    // Names in `handlers` that the command table lacks are ignored.
    auto found = handlers.find(command.name);
    commands.push_back({command.name, command.kind, command.args,
                        found == handlers.end() ? Handler() : found->second});
  }
  return commands;
}

TestTransport::TestTransport(std::shared_ptr<App> app, HandlerOptions options,
                             std::span<const Command> commands, std::size_t workers)
    : app_(std::move(app)),
      events_(std::make_shared<EventQueue>()),
      pool_(workers),
      dispatcher_(app_, events_, pool_, std::move(options), commands) {}

TestTransport::~TestTransport() {
  // Members are destroyed in reverse order, so without this the dispatcher would go before the
  // pool.
  pool_.shutdown();
}

std::future<Outcome> TestTransport::send(std::string_view name, std::string_view args_json) {
  auto args = json::parse(args_json);
  if (!args) throw std::invalid_argument(args.error().message);
  // The callback shares ownership, so an answer after call() has timed out still finds its
  // promise.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto outcome = promise->get_future();
  dispatcher_.call(name, std::move(*args),
                   [promise](Outcome o) { promise->set_value(std::move(o)); });
  return outcome;
}

Outcome TestTransport::call(std::string_view name, std::string_view args_json,
                            std::chrono::milliseconds limit) {
  auto outcome = send(name, args_json);
  if (outcome.wait_for(limit) != std::future_status::ready) {
    throw std::runtime_error("no answer to " + std::string(name));
  }
  return outcome.get();
}

}  // namespace tarnix::app
