/*
 * Answers the commands that read or change settings, describe a project and open links. Changes go
 * through the session store functions, which get the app's shared settings, and a failed step
 * becomes a rejection with a text for the person. project_info builds on load_project_extensions
 * and compares the project's configuration with the trust that mcp_trust stored. The handlers keep
 * no state of their own between calls.
 */
#include "app/settings_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/site.hpp"
#include "base/utf8.hpp"
#include "extensions/instruction_file.hpp"
#include "extensions/mcp_files.hpp"
#include "host/turn_setup.hpp"
#include "platform/system_rules.hpp"
#include "session/api_key_store.hpp"
#include "session/project_paths.hpp"
#include "session/settings_store.hpp"
#include "url/url.hpp"

namespace tarnix::app {

namespace {

constexpr std::string_view kOnlyWebAndMail = "Only web and mail links can be opened.";

// A path may hold bytes that are not valid UTF-8, and nlohmann's json throws when it dumps such a
// string by default. Lossy decoding gives text that can be written.
std::string path_text(const std::filesystem::path& path) {
  return decode_lossy(platform::path_text(path));
}

Answer settings_reply(const Result<session::Settings>& saved) {
  if (!saved) return reject(saved.error().message);
  // The settings are already JSON text here, so they go in raw instead of being quoted as a
  // string.
  return JsonText::raw(session::settings_to_compact(*saved));
}

}  // namespace

namespace handlers {

Answer bootstrap(CommandContext& c) {
  nlohmann::json open_request = nullptr;
  if (auto launch = c.app.launch_request.lock()) {
    // Taking the request leaves nothing behind, so only the first bootstrap after a launch gets
    // it; a later one answers null, as does a lock that cannot be taken.
    if (auto taken = std::exchange(**launch, std::nullopt)) {
      open_request = open_request_to_json(*taken);
    }
  }
  return JsonText::value({
      {"openRequest", std::move(open_request)},
      {"settings", session::settings_to_json(current_settings(c.app))},
      // Any stored key counts, an empty one included.
      {"signedIn", session::read_api_key().has_value()},
      {"site", api::site_url()},
      {"version", kAppVersion},
  });
}

Answer save_settings(CommandContext& c) {
  return settings_reply(session::save_settings_patch(c.app.settings, c.args.patch("patch")));
}

Answer add_project(CommandContext& c) {
  auto folder = session::open_project_folder(c.args.text("path"));
  if (!folder) return reject(folder.error().message);
  // The opened folder's path is recorded, not the text that was passed, so different spellings of
  // one folder give the same recent project.
  const std::string project = path_text(*folder);
  auto saved = session::record_recent_project(c.app.settings, project);
  if (!saved) return reject(saved.error().message);
  return JsonText::value({{"project", project}, {"recents", saved->recents}});
}

Answer project_info(CommandContext& c) {
  const std::string& project = c.args.text("project");
  auto loaded = load_project_extensions(c.app, project);
  if (!loaded) return reject(loaded.error().message);

  auto summary = extensions::load_project_config(loaded->folder);
  bool trusted = false;
  // Trust holds for one state of the configuration: if the stored hash is "a1" and the file now
  // hashes to "b2", `mcpTrusted` is false until the new hash is stored. Without a summary it stays
  // false and `projectMcp` is null, but the command still succeeds.
  if (summary) trusted = host::project_trust(current_settings(c.app), project) == summary->hash;
  auto instructions = extensions::read_instruction_file(loaded->folder);

  nlohmann::json commands = nlohmann::json::array();
  for (const auto& command : loaded->extensions.commands) {
    commands.push_back(extensions::write_slash_command(command));
  }
  nlohmann::json skills = nlohmann::json::array();
  for (const auto& skill : loaded->extensions.skills) {
    skills.push_back(extensions::write_skill(skill));
  }
  return JsonText::value({
      {"commands", std::move(commands)},
      {"hooks", loaded->extensions.hooks.size()},
      {"instructions", instructions ? nlohmann::json(instructions->name) : nlohmann::json()},
      {"mcpTrusted", trusted},
      {"projectMcp", summary ? extensions::write_project_mcp(*summary) : nlohmann::json()},
      {"skills", std::move(skills)},
      {"userHooksFile", path_text(c.app.data_dir() / "hooks.json")},
      {"userMcpFile", path_text(c.app.data_dir() / "mcp.json")},
  });
}

// Stores the hash under the project text as given. project_info must be called with the same text
// to find it.
Answer mcp_trust(CommandContext& c) {
  auto saved =
      session::store_mcp_trust(c.app.settings, c.args.text("project"), c.args.text("hash"));
  if (!saved) return reject(saved.error().message);
  return JsonText::null();
}

// Only web and mail addresses go to the system's handler, and what goes
// there is the parsed address that was checked, so a text that the handler
// might read differently from the URL rules cannot slip through.
Answer open_url(CommandContext& c) {
  auto parsed = url::parse(c.args.text("url"));
  // A text that does not parse and a scheme outside these three, such as "file", get the same
  // rejection.
  if (!parsed ||
      (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto")) {
    return reject(kOnlyWebAndMail);
  }
  if (auto opened = c.services.shell->open_url(parsed->href()); !opened) {
    return reject(opened.error().message);
  }
  return JsonText::null();
}

}  // namespace handlers

// Settings are read at the time of the call, so a trust hash or other change saved earlier takes
// effect on the next load.
Result<ProjectExtensions> load_project_extensions(const App& app, std::string_view project) {
  auto folder = TRY(session::open_project_folder(project));
  host::ProjectSetup setup =
      host::load_project(app.data_dir(), folder, std::string(project), current_settings(app));
  return ProjectExtensions{std::move(setup.folder), std::move(setup.extensions)};
}

}  // namespace tarnix::app
