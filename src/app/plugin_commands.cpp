#include "app/plugin_commands.hpp"

#include "extensions/plugins.hpp"
#include "json/writer.hpp"
#include "session/settings_store.hpp"

namespace tarnix::app {

namespace handlers {

// Never rejects: what cannot be read is not listed.
Answer plugins(CommandContext& c) {
  const session::Settings settings = current_settings(c.app);
  json::Writer w;
  w.begin_array();
  for (const auto& plugin : extensions::list_plugins(c.app.data_dir(), settings.disabled_plugins)) {
    extensions::write_plugin(w, plugin);
  }
  w.end_array();
  return JsonText::raw(w.take());
}

// The installed plugin is enabled, whatever the disabled list holds.
Answer plugin_install(CommandContext& c) {
  auto installed = extensions::install_plugin(c.app.data_dir(), c.args.text("source"));
  if (!installed) return reject(installed.error().message);
  return JsonText::raw(extensions::plugin_info_to_json(*installed));
}

// The folder goes first; its name then leaves the disabled list.
Answer plugin_remove(CommandContext& c) {
  const std::string& name = c.args.text("name");
  if (auto removed = extensions::remove_plugin(c.app.data_dir(), name); !removed) {
    return reject(removed.error().message);
  }
  if (auto saved = session::forget_disabled_plugin(c.app.settings, name); !saved) {
    return reject(saved.error().message);
  }
  return JsonText::null();
}

// Any name is taken, installed or not.
Answer plugin_enable(CommandContext& c) {
  auto saved =
      session::store_plugin_enabled(c.app.settings, c.args.text("name"), c.args.boolean("enabled"));
  if (!saved) return reject(saved.error().message);
  return JsonText::null();
}

}  // namespace handlers

}  // namespace tarnix::app
