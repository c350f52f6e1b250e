#pragma once
// The start-up reply, the settings and project commands, and the link
// opener: bootstrap, save_settings, add_project, project_info, mcp_trust and
// open_url. All answer at once.

#include <filesystem>
#include <string_view>

#include "app/dispatcher.hpp"
#include "base/error.hpp"
#include "extensions/loader.hpp"

namespace tarnix::app {

inline constexpr std::string_view kAppVersion = "0.2.0";

struct ProjectExtensions {
  std::filesystem::path folder;  // canonical, from session::open_project_folder
  extensions::Extensions extensions;
};

// Opens the project folder and loads what extends it, with a copy of the
// settings: the disabled plugins, and the trust hash stored under `project`
// exactly as given (not under the canonical folder). Fails with the texts of
// session::open_project_folder; changes nothing.
Result<ProjectExtensions> load_project_extensions(const App& app, std::string_view project);

// The handlers of the command table's rows of the same names. `open_url`
// opens through the services' shell.
namespace handlers {
Answer bootstrap(CommandContext& c);
Answer save_settings(CommandContext& c);
Answer add_project(CommandContext& c);
Answer project_info(CommandContext& c);
Answer mcp_trust(CommandContext& c);
Answer open_url(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
