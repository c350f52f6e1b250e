#pragma once
// The plugin commands: plugins lists the installed plugins, plugin_install
// installs one from a folder or an https git address, plugin_remove deletes
// one and plugin_enable switches one on or off through the disabled list of
// the settings. What a plugin brings is read again by the next load.

#include "app/dispatcher.hpp"

namespace tarnix::app {

// The handlers of the command table's rows of the same names.
namespace handlers {
Answer plugins(CommandContext& c);
Answer plugin_install(CommandContext& c);
Answer plugin_remove(CommandContext& c);
Answer plugin_enable(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
