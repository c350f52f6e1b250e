# The libraries of the Windows build: those scripts/windows-deps cross-built
# from Debian's sources (static, in TARNIX_WINDOWS_DEPS), the header-only
# JSON and formatting libraries from Debian's own headers, and GoogleTest
# from Debian's source. They are given the same target names as on Linux.
if(NOT TARNIX_WINDOWS_DEPS)
  message(FATAL_ERROR "TARNIX_WINDOWS_DEPS names no folder (scripts/windows-deps builds it)")
endif()
set(deps ${TARNIX_WINDOWS_DEPS})

# Debian's headers are copied into a folder of their own, so that no other
# Linux header can be picked up by the cross compiler.
set(header_only ${PROJECT_BINARY_DIR}/header-only)
file(COPY /usr/include/nlohmann /usr/include/fmt DESTINATION ${header_only})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_only})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${header_only})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(fmt::fmt-header-only ALIAS fmt::fmt)

find_package(Threads REQUIRED)
find_package(re2 CONFIG REQUIRED PATHS ${deps} NO_DEFAULT_PATH)
add_library(PkgConfig::RE2 ALIAS re2::re2)
add_library(RE2_static ALIAS re2::re2)
# libcurl's zlib is linked in too, not the DLL beside Debian's library.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(CURL CONFIG REQUIRED PATHS ${deps} NO_DEFAULT_PATH)

add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES IMPORTED_LOCATION ${deps}/lib/libsodium.a)
target_include_directories(PkgConfig::SODIUM SYSTEM INTERFACE ${deps}/include)
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
add_library(SODIUM_static ALIAS PkgConfig::SODIUM)

# ICU's static libraries are named with an `s` on Windows; the data library
# holds only the IDNA mapping.
foreach(part uc i18n data)
  set(file_part ${part})
  if(part STREQUAL "i18n")
    set(file_part in)
  elseif(part STREQUAL "data")
    set(file_part dt)
  endif()
  add_library(ICU::${part} STATIC IMPORTED)
  set_target_properties(ICU::${part} PROPERTIES IMPORTED_LOCATION ${deps}/lib/libsicu${file_part}.a)
  target_include_directories(ICU::${part} SYSTEM INTERFACE ${deps}/include)
  target_compile_definitions(ICU::${part} INTERFACE U_STATIC_IMPLEMENTATION)
endforeach()
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
set_property(TARGET ICU::i18n APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)

# libcurl is linked into the program here (there is no DLL beside it), so
# the HTTP module's headers target is the library itself.
add_library(curl_headers INTERFACE)
target_link_libraries(curl_headers INTERFACE CURL::libcurl)

# ICU is linked into the program here: the platform layer's table of its
# functions is filled from the linked library, not loaded.
add_library(icu_headers INTERFACE)
target_link_libraries(icu_headers INTERFACE ICU::uc)

# The Windows libraries the platform layer calls.
set(TARNIX_PLATFORM_SYSTEM_LIBS icu_headers advapi32 ws2_32 bcrypt crypt32 shlwapi shell32)

if(TARNIX_TESTS)
  # The tests' HTTP servers: cpp-httplib as one header, from Debian's source
  # package (scripts/windows-deps), under the name of the Linux build's
  # library. It serves plain HTTP only: there is no TLS library for it here.
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
  target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${deps}/include)
  target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32 Threads::Threads)

  # The HTTP client's tests of what it trusts talk to TLS servers made with
  # OpenSSL, which has no build for Windows here: the program built for this
  # machine serves them (scripts/windows-test passes it).
  set(TARNIX_NATIVE_TLS_TEST_SERVER "" CACHE FILEPATH "The TLS test servers built for this machine")
  if(TARNIX_NATIVE_TLS_TEST_SERVER)
    set(TARNIX_TEST_EMULATOR_http ${PROJECT_SOURCE_DIR}/tests/support/windows/with_tls_servers
                                  ${TARNIX_NATIVE_TLS_TEST_SERVER} ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()

  # GoogleTest from Debian's source, built with this compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Under Wine a test passes only on GoogleTest's own closing line: a crashed
# wineserver ends every process with exit code 0 and its output cut short.
set(TARNIX_TEST_PROPERTIES PASS_REGULAR_EXPRESSION "\\[  PASSED  \\]"
                           FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")

# Test files (below tests/) of what exists on Linux only: bash, the Linux
# sandbox, /proc, the Secret Service and the desktop's pieces.
set(TARNIX_LINUX_ONLY_TESTS
    # The fake model service's own program, which runs on Linux only.
    api/fake_model_service_program_test.cpp
    # Address-space limits, fork, /proc, POSIX descriptors and signals.
    agent/turn_loop_posix_test.cpp session/crash_safety_test.cpp
    session/session_store_posix_test.cpp tools/builtin_runner_posix_test.cpp
    platform/beneath_test.cpp platform/fd_write_until_test.cpp
    exec/command_runner_test.cpp mcp/stdio_transport_test.cpp procs/background_test.cpp
    platform/process_test.cpp platform/thread_stack_posix_test.cpp
    # Commands and hooks written for bash, and real git, neither of which
    # runs under Wine here.
    hooks/hook_runner_test.cpp tools/command_tools_test.cpp git/real_git_test.cpp
    tools/ignore_git_test.cpp
    # File modes, named pipes and POSIX path rules.
    extensions/plugins_posix_test.cpp session/project_paths_posix_test.cpp
    session/settings_posix_test.cpp tools/text_files_posix_test.cpp tools/undo_posix_test.cpp
    # The Linux forms of the data folder, the program search, file modes and
    # the shared-library loader (their Windows forms are tested in
    # tests/platform/windows/).
    platform/data_dir_test.cpp platform/program_search_test.cpp platform/files_posix_test.cpp
    platform/shared_library_test.cpp http/http_client_test.cpp platform/folder_listing_test.cpp
    tools/file_search_access_test.cpp
    # The Linux layer's own pieces: terminal, pseudo-terminal, single-instance
    # socket, Secret Service, Landlock and namespaces.
    platform/console_test.cpp platform/pty_test.cpp platform/single_instance_test.cpp
    platform/secret_service_store_test.cpp sandbox/main.cpp sandbox/sandbox_test.cpp
)

# Single test cases left out of the Wine run, each for the reason beside it.
set(ignored
    # The expectation is the Linux system's own text.
    OsError.SystemMessageThenTheCode ServerConnection.AProgramThatCannotStartGivesTheStartText
    # It makes repositories with real git, which does not run under Wine here.
    SandboxGitFolder.OnlyTheProjectsOwnRepository
    # The Linux form of the command shell, and hooks that run bash.
    ShellCommand.BashWithoutStartupFiles
    Executor.PreToolUseHookRefusalKeepsTheApprovalData Executor.PostToolUseHookNotesAreAppended
    # They make symbolic links, which Wine cannot create.
    Prepare.RefusalTexts Prepare.PathsLeavingTheProjectAreRefusedWithTheResolverText
    Prepare.ReadFileNumbers Prepare.ApprovalDataOfTheReadingTools Prepare.ProcessTools
    Prepare.RunCommand Prepare.WebFetch Prepare.WriteFileNeedsAReadOfAnExistingFile
    Prepare.EditFileComputesTheNewText ProjectWalker.LinksAreNeverFollowed SmallFile.Limits
    InstructionFileTest.LinkLeavingTheProjectIsNotFollowed
    SlashCommandsTest.ProjectFilesAreReadOnlyInsideTheProject
    Skills.ListIsSortedByNameAndKeepsEqualNames Skills.ProjectSkillsStayInsideTheProject
    ProjectConfig.FileOutsideTheProjectIsNotRead SkillTool.ALinkPlantedAfterTheListingIsNotFollowed
    # Names that differ only in case are one file on Windows.
    SlashCommandsTest.SameNameTwiceInOneFolderGivesOneCommand Skills.NameAndDescription
    # The loader's text for a missing shared library: ICU is linked in here.
    UnicodeDeathTest.MissingLibraryEndsWithTheLoadersText
    # It counts the threads in Linux's /proc, which does not show a Windows
    # program's own threads.
    TaskPool.StartsItsWorkersWithTheFirstTaskAndRunsThemAllAtOnce)
list(JOIN ignored " " ignored_text)
file(WRITE ${PROJECT_BINARY_DIR}/CTestCustom.cmake "set(CTEST_CUSTOM_TESTS_IGNORE ${ignored_text})\n")

if(TARNIX_TESTS)
  # A program the Windows process tests start: it shows the arguments it
  # received after the C run time split its command line.
  add_executable(echo_args ${PROJECT_SOURCE_DIR}/tests/support/windows/echo_args.cpp)
  target_link_options(echo_args PRIVATE -municode)
  set_target_properties(echo_args PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endif()
