#pragma once
// The plugin commands: plugins lists the installed plugins, plugin_install
// installs one from a folder or an https git address, plugin_remove deletes
// one and plugin_enable switches one on or off through the disabled list of
// the settings. What a plugin brings is read again by the next load.

#include "app/dispatcher.hpp"

namespace tarnix::app {

// plugins, plugin_install, plugin_remove, plugin_enable.
void add_plugin_handlers(HandlerTable& table);

}  // namespace tarnix::app
