# Build steps of the desktop program:
# - the permission tables, resolved from config/ by the tool resolve_permissions
#   when the program is built, compiled into the shell library;
# - the front end, built with `npm run build` in ui/ into the build folder;
# - tarnix_embed_assets(), which packs folders of built files into a
#   generated C++ asset table with the tool pack_assets.
set(_desktop_gen ${PROJECT_SOURCE_DIR}/src/bin/tarnix-desktop/generators)
set(_generated ${PROJECT_BINARY_DIR}/generated)

add_executable(resolve_permissions ${_desktop_gen}/resolve_permissions.cpp
               ${PROJECT_SOURCE_DIR}/src/shell/permission_resolver.cpp
               ${_generated}/shell/config_data.cpp)
target_include_directories(resolve_permissions PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(resolve_permissions PRIVATE tarnix_json)

add_custom_command(
  OUTPUT ${_generated}/shell/resolved_permissions.cpp
  COMMAND resolve_permissions ${_generated}/shell/resolved_permissions.cpp
  DEPENDS resolve_permissions ${PROJECT_SOURCE_DIR}/config/manifests.json
          ${PROJECT_SOURCE_DIR}/config/capabilities/main.json
  COMMENT "Resolving the permission table of the window main"
  VERBATIM)
target_sources(tarnix_shell PRIVATE ${_generated}/shell/resolved_permissions.cpp)

add_executable(pack_assets ${_desktop_gen}/pack_assets.cpp)
target_link_libraries(pack_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

# The production front end. A failed build fails the program's build.
find_program(NPM_PROGRAM npm REQUIRED)
set(TARNIX_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(TARNIX_UI_DIST ${PROJECT_BINARY_DIR}/ui-dist)
file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS ${TARNIX_UI_DIR}/src/* ${TARNIX_UI_DIR}/public/*)
list(FILTER _ui_sources EXCLUDE REGEX "\\.test\\.ts$")
add_custom_command(
  OUTPUT ${_generated}/ui-dist.stamp
  COMMAND ${NPM_PROGRAM} run --silent build -- --outDir ${TARNIX_UI_DIST} --emptyOutDir
          --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${_generated}/ui-dist.stamp
  WORKING_DIRECTORY ${TARNIX_UI_DIR}
  DEPENDS ${_ui_sources} ${TARNIX_UI_DIR}/index.html ${TARNIX_UI_DIR}/package.json
          ${TARNIX_UI_DIR}/package-lock.json ${TARNIX_UI_DIR}/vite.config.ts
          ${TARNIX_UI_DIR}/tsconfig.json
  COMMENT "Building the front end"
  VERBATIM)
add_custom_target(tarnix_ui DEPENDS ${_generated}/ui-dist.stamp)

# tarnix_embed_assets(TARGET SYMBOL [DIRS DIR[=PREFIX]...] [DEPENDS file...])
# Adds to TARGET a generated source defining `tarnix::SYMBOL`, the asset
# table of the built front end and of the given extra folders.
function(tarnix_embed_assets target symbol)
  cmake_parse_arguments(E "" "" "DIRS;DEPENDS" ${ARGN})
  set(out ${_generated}/assets/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_generated}/assets
    COMMAND pack_assets ${out} ${symbol} ${TARNIX_UI_DIST} ${E_DIRS}
    DEPENDS pack_assets ${_generated}/ui-dist.stamp ${E_DEPENDS}
    COMMENT "Packing the front-end files into ${symbol}"
    VERBATIM)
  # The target may belong to another folder than this command.
  add_custom_target(${symbol}_packed DEPENDS ${out})
  get_target_property(target_dir ${target} SOURCE_DIR)
  set_source_files_properties(${out} DIRECTORY ${target_dir} PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${out})
  add_dependencies(${target} ${symbol}_packed)
  target_link_libraries(${target} PRIVATE tarnix_shell)
endfunction()
