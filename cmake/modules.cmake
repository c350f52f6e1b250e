# tarnix_module(NAME DEPS ...): one static library per folder under src/.
# Sources are every .cpp below src/NAME (platform code in its linux/ folder
# included). Tests, when tests/NAME exists, become one program test_NAME.
set(TARNIX_MODULES "" CACHE INTERNAL "")

function(tarnix_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(sources)
    add_library(tarnix_${name} STATIC ${sources})
    target_include_directories(tarnix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tarnix_${name} PUBLIC ${M_DEPS})
  else()
    add_library(tarnix_${name} INTERFACE)
    target_include_directories(tarnix_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tarnix_${name} INTERFACE ${M_DEPS})
  endif()
  set(TARNIX_MODULES ${TARNIX_MODULES} ${name} CACHE INTERNAL "")
endfunction()

function(tarnix_module_tests)
  include(GoogleTest)
  foreach(name ${TARNIX_MODULES})
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
    if(tests)
      add_executable(test_${name} ${tests})
      target_link_libraries(test_${name} PRIVATE tarnix_${name} tarnix_test_support
                            GTest::gtest GTest::gmock GTest::gtest_main)
      gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                           PROPERTIES ENVIRONMENT "TARNIX_TEST_BIN_DIR=${PROJECT_BINARY_DIR}")
    endif()
  endforeach()
endfunction()
