# Cross-builds the 64-bit Windows plugin with MinGW-w64 (posix thread model, so
# std::thread and std::mutex work).
#   cmake -S . -B build-windows/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DFX_GLEW_SOURCE_DIR=... -DFX_MODEL_TOOL=<native fxmodel>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static, the C++ runtime and winpthread included, so that the binaries
# import system DLLs only and run from any folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest runs the Windows test programs under Wine (scripts/windows-check.sh sets
# up the display and the Wine prefix around it).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
