/*
 * Takes one command message from check to answer. handle parses the text, checks the sender's
 * permission, then routes by name: names starting with "plugin:" go to the handler table, the rest
 * to the dispatcher, directly or through the command runner.
 */
#include "shell/bridge.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "app/commands.hpp"

namespace tarnix::shell {

app::Outcome refusal(std::string_view message) {
  return app::Outcome{false, app::JsonText::string(message)};
}

Bridge::Bridge(const PermissionAuthority& authority, app::Dispatcher& dispatcher,
               PluginTable plugins, CommandRunner run_command)
    : authority_(authority),
      dispatcher_(dispatcher),
      plugins_(std::move(plugins)),
      run_command_(std::move(run_command)) {}

void Bridge::handle(const CallSource& source, std::string_view message_json, app::ReplyFn reply) {
  auto message = json::parse(message_json);
  const json::Node* cmd = message ? message->find("cmd") : nullptr;
  if (!message || message->kind != json::Kind::Object || cmd == nullptr ||
      cmd->kind != json::Kind::String) {
    reply(refusal("The command message is not readable."));
    return;
  }
  const std::string& name = cmd->text;
  // Checked before the plugin lookup, so a forbidden name gets this answer whether or not a
  // handler exists for it.
  if (!is_command_allowed(authority_, source.window_label, source.page_url, name)) {
    reply(refusal(command_not_allowed(name).message));
    return;
  }
  const json::Node* found = message->find("args");
  // A copy, so it can move into a call that runs after the parsed message is gone; without "args"
  // it is a default node.
  json::Node args = found != nullptr ? *found : json::Node{};

  if (!name.starts_with("plugin:")) {
    if (!run_command_) {
      dispatcher_.call(name, std::move(args), std::move(reply));
      return;
    }
    run_command_([this, name = std::string(name), args = std::move(args),
                  reply = std::move(reply)]() mutable {
      dispatcher_.call(name, std::move(args), std::move(reply));
    });
    return;
  }
  auto plugin = plugins_.find(name);
  if (plugin == plugins_.end()) {
    reply(refusal(app::command_not_found_text(name)));
    return;
  }
  // A handler may answer later; until it has taken the reply, a failure
  // inside it is answered here.
  struct Once {
    std::mutex mutex;
    app::ReplyFn reply;
    void send(app::Outcome o) {
      app::ReplyFn taken;
      {
        // The lock covers only the swap, and the reply runs after its release. Later sends find an
        // empty function and do nothing, so a handler that answers and then throws is answered
        // once.
        std::lock_guard<std::mutex> held(mutex);
        taken = std::exchange(reply, nullptr);
      }
      if (taken) taken(std::move(o));
    }
  };
  auto once = std::make_shared<Once>();
  once->reply = std::move(reply);
  try {
    // `args` is a local passed by reference: a handler that answers later must copy what it needs,
    // whereas the lambda keeps `once` alive.
    plugin->second(args, [once](app::Outcome o) { once->send(std::move(o)); });
  } catch (const std::exception& e) {
    once->send(refusal("Command " + name + " failed: " + e.what()));
  } catch (...) {
    once->send(refusal("Command " + name + " failed."));
  }
}

}  // namespace tarnix::shell
