# Cross-building for Windows with Debian's mingw-w64 toolchain (the posix thread model, which
# std::thread needs). TORVEX_MINGW_ARCH: x86_64 (default) or i686.
if(NOT TORVEX_MINGW_ARCH)
  set(TORVEX_MINGW_ARCH x86_64)
endif()
set(_triple ${TORVEX_MINGW_ARCH}-w64-mingw32)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TORVEX_MINGW_ARCH})
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry the C++ and thread runtimes, so a bare copy runs anywhere.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# ctest runs the programs through Wine: wine64 for 64-bit builds, Debian's wine32 (i386
# multiarch, installed by scripts/setup) for 32-bit ones.
if(TORVEX_MINGW_ARCH STREQUAL "x86_64")
  find_program(TORVEX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(TORVEX_WINE64 NAMES wine64 wine)
  if(TORVEX_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVEX_WINE64})
  endif()
else()
  find_program(TORVEX_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(TORVEX_WINE NAMES wine)
  if(TORVEX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVEX_WINE})
  endif()
endif()
