# tarnix_module(NAME DEPS ...): one static library per folder under src/.
# Sources are every .cpp below src/NAME; platform code lies in a folder named
# after its operating system (linux/), and only the one being built for is
# compiled. Tests, when tests/NAME exists, become one program test_NAME.
set(TARNIX_MODULES "" CACHE INTERNAL "")

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(TARNIX_OTHER_SYSTEMS windows macos)
elseif(WIN32)
  set(TARNIX_OTHER_SYSTEMS linux macos)
else()
  set(TARNIX_OTHER_SYSTEMS linux windows)
endif()

function(tarnix_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  foreach(system ${TARNIX_OTHER_SYSTEMS})
    list(FILTER sources EXCLUDE REGEX "/src/${name}/(.*/)?${system}/")
  endforeach()
  if(sources)
    add_library(tarnix_${name} STATIC ${sources})
    target_include_directories(tarnix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tarnix_${name} PUBLIC ${M_DEPS})
  else()
    add_library(tarnix_${name} INTERFACE)
    target_include_directories(tarnix_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tarnix_${name} INTERFACE ${M_DEPS})
  endif()
  # The modules this one may include: those it declares, and theirs in turn.
  set(uses "")
  foreach(dep ${M_DEPS})
    if(dep MATCHES "^tarnix_(.+)$")
      list(APPEND uses ${CMAKE_MATCH_1} ${TARNIX_USES_${CMAKE_MATCH_1}})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES uses)
  set(TARNIX_USES_${name} "${uses}" CACHE INTERNAL "")
  set(TARNIX_MODULES ${TARNIX_MODULES} ${name} CACHE INTERNAL "")
endfunction()

# A test that fails when a module includes a header of a module it does not
# declare (directly or through those it declares), which would compile anyway
# because every module shares one include root.
function(tarnix_include_check)
  set(table "")
  foreach(name ${TARNIX_MODULES})
    string(APPEND table "set(USES_${name} \"${TARNIX_USES_${name}}\")\n")
  endforeach()
  string(APPEND table "set(MODULES \"${TARNIX_MODULES}\")\n")
  file(WRITE ${PROJECT_BINARY_DIR}/module_uses.cmake "${table}")
  add_test(NAME ModuleIncludes.OnlyDeclaredModules
           COMMAND ${CMAKE_COMMAND} -DTABLE=${PROJECT_BINARY_DIR}/module_uses.cmake
                   -DSRC=${PROJECT_SOURCE_DIR}/src -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake)
endfunction()

function(tarnix_module_tests)
  include(GoogleTest)
  foreach(name ${TARNIX_MODULES})
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
    # Tests of one system's own forms lie in a folder named after it.
    foreach(system ${TARNIX_OTHER_SYSTEMS})
      list(FILTER tests EXCLUDE REGEX "/tests/${name}/(.*/)?${system}/")
    endforeach()
    # Test files of what exists on Linux only (cmake/windows.cmake lists them).
    foreach(skipped ${TARNIX_LINUX_ONLY_TESTS})
      list(FILTER tests EXCLUDE REGEX "/tests/${skipped}$")
    endforeach()
    if(tests)
      add_executable(test_${name} ${tests})
      target_link_libraries(test_${name} PRIVATE tarnix_${name} tarnix_test_support
                            GTest::gtest GTest::gmock GTest::gtest_main)
      # A module's tests may run through a command of their own
      # (TARNIX_TEST_EMULATOR_<name>), which starts what they talk to.
      if(TARNIX_TEST_EMULATOR_${name})
        set_property(TARGET test_${name} PROPERTY CROSSCOMPILING_EMULATOR ${TARNIX_TEST_EMULATOR_${name}})
      endif()
      gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                           PROPERTIES ENVIRONMENT "TARNIX_TEST_BIN_DIR=${PROJECT_BINARY_DIR}"
                           ${TARNIX_TEST_PROPERTIES})
    endif()
  endforeach()
  tarnix_include_check()
endfunction()
