#pragma once
// A transport for the tests that drives the dispatcher in-process, without a
// window: calls go in as a name and a JSON text, outcomes come back through
// futures, and the events the handlers emit collect in a queue.

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"

namespace tarnix::app {

// A test's own handlers, by command name.
using HandlerTable = std::map<std::string, Handler, std::less<>>;

// The rows of the command table, each with the handler of its name in
// `handlers` in place of its own, or with none.
std::vector<Command> with_handlers(const HandlerTable& handlers);

class TestTransport {
 public:
  // A dispatcher of `commands` (the command table, or a test's rows) with
  // `options`, on a pool of `workers` threads.
  explicit TestTransport(std::shared_ptr<App> app, HandlerOptions options = {},
                         std::span<const Command> commands = command_table(),
                         std::size_t workers = 4);
  // Waits for the tasks still running.
  ~TestTransport();

  // Starts the call; `args_json` must be valid JSON (std::invalid_argument
  // otherwise). An unknown name is rejected as the shell rejects it.
  std::future<Outcome> send(std::string_view name, std::string_view args_json = "{}");

  // send() and wait for the outcome; throws std::runtime_error when none
  // came within `limit`.
  Outcome call(std::string_view name, std::string_view args_json = "{}",
               std::chrono::milliseconds limit = std::chrono::seconds(30));

  App& app() { return *app_; }
  EventQueue& events() { return *events_; }

 private:
  std::shared_ptr<App> app_;
  std::shared_ptr<EventQueue> events_;
  TaskPool pool_;
  Dispatcher dispatcher_;
};

}  // namespace tarnix::app
