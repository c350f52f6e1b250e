# Embeds the editor extension's script, src/app/editor_extension.js, and its
# package description, src/app/editor_extension_package.json, into the app
# library as string constants, so that both stay files of their own that
# their tests and tools read too. The generated source is rewritten whenever
# one of them changes.
set(_extension_js ${PROJECT_SOURCE_DIR}/src/app/editor_extension.js)
set(_extension_package ${PROJECT_SOURCE_DIR}/src/app/editor_extension_package.json)
set(_extension_out ${PROJECT_BINARY_DIR}/generated/app/editor_extension_files.cpp)
tarnix_read_for_embedding(${_extension_js} tarnix_js extension_js)
tarnix_read_for_embedding(${_extension_package} tarnix_json extension_package)

file(CONFIGURE OUTPUT ${_extension_out} @ONLY CONTENT [==[
// Generated from src/app/editor_extension.js and src/app/editor_extension_package.json
// by cmake/editor_extension.cmake. Do not edit.
#include "app/editor_extension.hpp"

namespace tarnix::app {

const std::string_view kEditorExtensionScript = R"tarnix_js(@extension_js@)tarnix_js";
const std::string_view kEditorExtensionPackage = R"tarnix_json(@extension_package@)tarnix_json";

}  // namespace tarnix::app
]==])

target_sources(tarnix_app PRIVATE ${_extension_out})
