#pragma once
// The JSON files of config/, embedded when the program is built
// (cmake/shell_config.cmake generates the definitions).

#include <string_view>

namespace tarnix::shell::config_data {

extern const std::string_view app;         // config/app.json
extern const std::string_view capability;  // config/capabilities/main.json
extern const std::string_view manifests;   // config/manifests.json

}  // namespace tarnix::shell::config_data
