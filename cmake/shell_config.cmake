# Embeds the JSON files of config/ into the shell library as string constants,
# so that config/ stays the one place where the configuration is written.
# The generated source is rewritten whenever one of the files changes.
set(_shell_config_dir ${PROJECT_SOURCE_DIR}/config)
set(_shell_config_out ${PROJECT_BINARY_DIR}/generated/shell/config_data.cpp)
set(_shell_config_files app.json capabilities/main.json manifests.json)
set(_shell_config_vars app_json capability_json manifests_json)

foreach(file var IN ZIP_LISTS _shell_config_files _shell_config_vars)
  tarnix_read_for_embedding(${_shell_config_dir}/${file} tarnix_json ${var})
endforeach()

file(CONFIGURE OUTPUT ${_shell_config_out} @ONLY CONTENT [==[
// Generated from config/ by cmake/shell_config.cmake. Do not edit.
#include "shell/config_data.hpp"

namespace tarnix::shell::config_data {

const std::string_view app = R"tarnix_json(@app_json@)tarnix_json";
const std::string_view capability = R"tarnix_json(@capability_json@)tarnix_json";
const std::string_view manifests = R"tarnix_json(@manifests_json@)tarnix_json";

}  // namespace tarnix::shell::config_data
]==])

target_sources(tarnix_shell PRIVATE ${_shell_config_out})
