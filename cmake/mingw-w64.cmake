# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# so std::thread and std::mutex exist). Programs are linked statically: one
# .exe with no DLL beside it. Tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARNIX_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TARNIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNIX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNIX_MINGW}-windres)
set(CMAKE_AR ${TARNIX_MINGW}-gcc-ar-posix)
set(CMAKE_RANLIB ${TARNIX_MINGW}-gcc-ranlib-posix)

# The libraries cross-built by scripts/windows-deps live in their own prefix.
if(DEFINED ENV{TARNIX_WINDOWS_DEPS})
  set(TARNIX_WINDOWS_DEPS "$ENV{TARNIX_WINDOWS_DEPS}" CACHE PATH "Cross-built libraries")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TARNIX_MINGW} ${TARNIX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 declarations (the pseudo-console among them) and the wide API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000006 UNICODE _UNICODE)
# The C++ library's semaphores on the system's (winpthreads') semaphores.
# Without a futex its own ones wait through a shared condition variable
# that checks the count before it takes the lock, so a release at that
# moment is lost and the waiter sleeps for ever: the destructor of a stop
# callback whose callback runs on another thread (a cancel) waits on one.
# Every part of a program is built with it, so the changed layout is the
# same throughout.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 is not on PATH.
find_program(TARNIX_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TARNIX_WINE64)
  find_program(TARNIX_WINE64 wine64)
endif()
if(TARNIX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNIX_WINE64})
endif()
