# Cross-compiles for Windows on x86-64 with Debian's MinGW-w64 (POSIX threads, so std::thread works).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKORVALITH_WINDOWS_PREFIX=<libs> ...
#
# KORVALITH_WINDOWS_PREFIX is where scripts/build-windows.sh installs the libraries it cross-builds
# from Debian's sources (PNG, JPEG, FLAC, Ogg Vorbis, GoogleTest): searched after the compiler's own
# root, and nothing from the build machine's /usr is ever taken for a Windows library or header.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KORVALITH_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Passed on to try_compile projects, which read the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVALITH_WINDOWS_PREFIX)

if(KORVALITH_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${KORVALITH_WINDOWS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
