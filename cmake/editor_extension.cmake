# Embeds the editor extension's files into the app library as string
# constants: its script (src/app/editor_extension.js), its package description
# (editor_extension_package.json), the package manifest
# (editor_extension.vsixmanifest) and the package's content types
# (editor_extension_content_types.xml). Each stays a file of its own that its
# tests and tools read too. The generated source is rewritten whenever one of
# them changes.
set(_extension_js ${PROJECT_SOURCE_DIR}/src/app/editor_extension.js)
set(_extension_package ${PROJECT_SOURCE_DIR}/src/app/editor_extension_package.json)
set(_extension_manifest ${PROJECT_SOURCE_DIR}/src/app/editor_extension.vsixmanifest)
set(_extension_types ${PROJECT_SOURCE_DIR}/src/app/editor_extension_content_types.xml)
set(_extension_out ${PROJECT_BINARY_DIR}/generated/app/editor_extension_files.cpp)
tarnix_read_for_embedding(${_extension_js} tarnix_js extension_js)
tarnix_read_for_embedding(${_extension_package} tarnix_json extension_package)
tarnix_read_for_embedding(${_extension_manifest} tarnix_xml extension_manifest)
tarnix_read_for_embedding(${_extension_types} tarnix_xml extension_types)

file(CONFIGURE OUTPUT ${_extension_out} @ONLY CONTENT [==[
// Generated from the editor extension's files in src/app/ by
// cmake/editor_extension.cmake. Do not edit.
#include "app/editor_extension.hpp"

namespace tarnix::app {

const std::string_view kEditorExtensionScript = R"tarnix_js(@extension_js@)tarnix_js";
const std::string_view kEditorExtensionPackage = R"tarnix_json(@extension_package@)tarnix_json";
const std::string_view kEditorExtensionManifest = R"tarnix_xml(@extension_manifest@)tarnix_xml";
const std::string_view kEditorExtensionContentTypes = R"tarnix_xml(@extension_types@)tarnix_xml";

}  // namespace tarnix::app
]==])

target_sources(tarnix_app PRIVATE ${_extension_out})
