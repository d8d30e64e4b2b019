# SPDX-License-Identifier: MIT
# 32-bit Windows programs from Debian's mingw-w64 (target i686-w64-mingw32).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=windows/mingw-w64-i686.cmake \
#         -DwxWidgets_CONFIG_EXECUTABLE=<wxMSW prefix>/bin/wx-config
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(mingw_triple i686-w64-mingw32)
# The win32 thread model: the programs start no threads, and it needs no
# winpthread library beside the executable.
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-win32)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-win32)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
# The static wxMSW build (windows/build-wxmsw), known by its wx-config.
if(wxWidgets_CONFIG_EXECUTABLE)
  execute_process(COMMAND sh ${wxWidgets_CONFIG_EXECUTABLE} --prefix
                  OUTPUT_VARIABLE wxmsw_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${wxmsw_prefix})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each program is one file that runs on a bare Windows: the C and C++
# runtimes are linked in, so only system DLLs are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Symbols are of no use to the user of a release build.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Debian's nlohmann-json, without the rest of /usr/include.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cmake CACHE PATH "nlohmann-json for mingw-w64")
