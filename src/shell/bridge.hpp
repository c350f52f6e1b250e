#pragma once
// The page's command channel on the native side. A message is one JSON
// object {"cmd": name, "args": object}; it is answered exactly once with an
// outcome that the channel sends back as the envelope
// {"ok": true, "value": …} or {"ok": false, "error": …}.
//
// Before any handler runs, a call is refused unless it comes from the window
// main showing a page of the application's own origin, and a shell command
// ("plugin:…") also unless the permission table grants it. Shell commands
// are answered by the handlers the shell registers; the others go to the
// application's dispatcher.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "json/node.hpp"
#include "shell/permissions.hpp"

namespace tarnix::shell {

// Where a call comes from.
struct CallSource {
  std::string_view window_label;
  std::string_view page_url;  // the address of the page that sent it
};

// A shell command's handler: answers through `reply`, at once or later.
using PluginHandler = std::function<void(const json::Node& args, app::ReplyFn reply)>;
using PluginTable = std::map<std::string, PluginHandler, std::less<>>;

// Where the application's commands are handed to the dispatcher: at once on
// the calling thread when none is given.
using CommandRunner = std::function<void(std::move_only_function<void()>)>;

class Bridge {
 public:
  // The authority, the dispatcher and the handlers must outlive the bridge.
  Bridge(const PermissionAuthority& authority, app::Dispatcher& dispatcher, PluginTable plugins,
         CommandRunner run_command = {});

  // Answers the message `message_json` sent by `source`.
  void handle(const CallSource& source, std::string_view message_json, app::ReplyFn reply);

 private:
  const PermissionAuthority& authority_;
  app::Dispatcher& dispatcher_;
  PluginTable plugins_;
  CommandRunner run_command_;
};

// A rejection outcome carrying `message` as a JSON string.
app::Outcome refusal(std::string_view message);

}  // namespace tarnix::shell
