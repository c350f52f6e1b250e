# Linux packaging of the bundle settings in config/app.json: install rules for
# both programs, the desktop entry of the desktop program and the icons the
# configuration lists, and a .deb made by CPack (`cpack` in the build folder).
# Every icon is rendered at build time from the one drawing packaging/icon.svg.
include(GNUInstallDirs)

set(_app_json_path ${PROJECT_SOURCE_DIR}/config/app.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_app_json_path})
file(READ ${_app_json_path} _app_json)
string(JSON TARNIX_PRODUCT_NAME GET "${_app_json}" productName)
string(JSON TARNIX_IDENTIFIER GET "${_app_json}" identifier)
string(JSON TARNIX_PACKAGE_NAME GET "${_app_json}" package name)
string(JSON TARNIX_PACKAGE_VERSION GET "${_app_json}" package version)
string(JSON TARNIX_PACKAGE_DESCRIPTION GET "${_app_json}" package description)
string(JSON _icon_count LENGTH "${_app_json}" bundle icons)
set(TARNIX_DESKTOP_PROGRAM tarnix-desktop)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(_icon_svg ${PROJECT_SOURCE_DIR}/packaging/icon.svg)
set(_icon_dir ${PROJECT_BINARY_DIR}/icons)
set(_icon_outputs "")
set(_icon_share ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# One square PNG of `size` pixels rendered from the drawing.
function(_tarnix_render_png out size)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${_icon_dir}
                     COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${out} ${_icon_svg}
                     DEPENDS ${_icon_svg} VERBATIM)
endfunction()

math(EXPR _last_icon "${_icon_count} - 1")
foreach(index RANGE ${_last_icon})
  string(JSON icon GET "${_app_json}" bundle icons ${index})
  get_filename_component(name ${icon} NAME)
  set(out ${_icon_dir}/${name})
  if(name MATCHES "^([0-9]+)x([0-9]+)(@2x)?\\.png$")
    if(NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2)
      message(FATAL_ERROR "the icon ${icon} is not square")
    endif()
    set(size ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_3)
      math(EXPR size "${size} * 2")
    endif()
    _tarnix_render_png(${out} ${size})
    # The desktop finds the icon by the application's identifier.
    install(FILES ${out} DESTINATION ${_icon_share}/${size}x${size}/apps RENAME ${TARNIX_IDENTIFIER}.png)
  elseif(name MATCHES "\\.ico$")
    # The program icon's six sizes, each stored as a 32-bit PNG, in one icon file.
    set(parts "")
    set(raw_parts "")
    foreach(size 16 24 32 48 64 256)
      set(part ${_icon_dir}/ico-part-${size}.png)
      _tarnix_render_png(${part} ${size})
      list(APPEND parts ${part})
      list(APPEND raw_parts --raw=${part})
    endforeach()
    add_custom_command(OUTPUT ${out} COMMAND ${ICOTOOL} --create --output=${out} ${raw_parts} DEPENDS ${parts}
                       VERBATIM)
  else()
    message(FATAL_ERROR "cannot make the icon ${icon}: only NxN.png, NxN@2x.png and .ico are known")
  endif()
  list(APPEND _icon_outputs ${out})
  # The bundle's icon set as the configuration names it.
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/${TARNIX_PACKAGE_NAME}/icons)
endforeach()
add_custom_target(tarnix_icons ALL DEPENDS ${_icon_outputs})
install(FILES ${_icon_svg} DESTINATION ${_icon_share}/scalable/apps RENAME ${TARNIX_IDENTIFIER}.svg)

# Both programs in one folder: the desktop program finds the command-line
# program beside itself. Decided once every folder has been read, wherever
# the desktop program's target is declared.
function(_tarnix_install_programs)
  install(TARGETS tarnix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET tarnix-desktop)
    install(TARGETS tarnix-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/desktop-entry.in
                   ${PROJECT_BINARY_DIR}/packaging/${TARNIX_IDENTIFIER}.desktop @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${TARNIX_IDENTIFIER}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _tarnix_install_programs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TARNIX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${TARNIX_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarnix")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TARNIX_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnix")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded while running, so the programs do not name them and shlibdeps cannot
# find them. libcurl 7.87 is the first with every option the client sets; ICU
# is the major version built against, whose function names carry it.
string(REGEX MATCH "^[0-9]+" _icu_major "${ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.87.0), libsecret-1-0 (>= 0.7), libicu${_icu_major}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)

if(TARNIX_TESTS)
  add_test(NAME packaging.install
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/install_test.sh ${PROJECT_BINARY_DIR}
                   ${TARNIX_IDENTIFIER} ${TARNIX_PACKAGE_NAME} ${TARNIX_PACKAGE_VERSION}
                   $<TARGET_EXISTS:tarnix-desktop>)
endif()
