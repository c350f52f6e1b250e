# Embeds the editor extension's script, src/app/editor_extension.js, into the
# app library as a string constant, so that the script stays a file of its
# own that its tests read too. The generated source is rewritten whenever
# the script changes.
set(_extension_js ${PROJECT_SOURCE_DIR}/src/app/editor_extension.js)
set(_extension_out ${PROJECT_BINARY_DIR}/generated/app/editor_extension_script.cpp)
tarnix_read_for_embedding(${_extension_js} tarnix_js extension_js)

file(CONFIGURE OUTPUT ${_extension_out} @ONLY CONTENT [==[
// Generated from src/app/editor_extension.js by cmake/editor_extension.cmake. Do not edit.
#include "app/editor_extension.hpp"

namespace tarnix::app {

const std::string_view kEditorExtensionScript = R"tarnix_js(@extension_js@)tarnix_js";

}  // namespace tarnix::app
]==])

target_sources(tarnix_app PRIVATE ${_extension_out})
