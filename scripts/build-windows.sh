#!/usr/bin/env bash
# Cross-builds the Windows x86-64 module and its test programs into build-windows/ with Debian's
# MinGW-w64, installing what it needs first (as scripts/setup.sh does for the Linux build):
#
#   build-windows/Korvalith_artefacts/Release/VST3/Korvalith.vst3   the module bundle
#   build-windows/host/korvalith-host.exe                           the console host
#   build-windows/tests/korvalith-tests.exe, korvalith-e2e-tests.exe
#
# The libraries the framework links and Debian ships for Linux only (PNG, JPEG, FLAC, Ogg Vorbis)
# and GoogleTest are built from Debian's source packages once, into build-windows/deps; a later
# run finds them there and goes straight to the module.
#
#   scripts/build-windows.sh
#   BUILD_TARGETS="korvalith-tests" scripts/build-windows.sh     # only the given targets
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
BUILD_DIR=${WINDOWS_BUILD_DIR:-build-windows}
mkdir -p "$BUILD_DIR"
build=$(cd "$BUILD_DIR" && pwd)
prefix=$build/deps
toolchain=$root/cmake/mingw-w64-x86_64.cmake
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

start=$SECONDS
stamp() { echo "== $1 ($((SECONDS - start)) s)"; }

# The cross compiler, zlib for it, Wine to run what it builds, GoogleTest's sources, and what
# unpacks Debian source packages.
packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 googletest dpkg-dev
          cmake ninja-build pkg-config ccache xvfb xauth)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    stamp "installing ${missing[*]}"
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

#------------------------------------------------------------------------------
# Libraries from Debian's source packages, built static for MinGW once.
libraries=(libogg libvorbis flac libpng1.6 libjpeg-turbo)

# `apt-get source` needs source indexes: the deb-src entries are added beside the machine's own
# deb entries (same mirrors, suites and keys), in a file of their own.
add_source_indexes()
{
    local sources=/etc/apt/sources.list.d/korvalith-deb-src.sources
    if [ -f "$sources" ] || grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    stamp "adding deb-src entries in $sources"
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$sources" >/dev/null
    $SUDO apt-get update
}

# The candidate revision first; when its files are not on the mirror (a security index can list a
# revision before the mirror carries it), each other revision the indexes list, newest first.
fetch_source()
{
    local package=$1 version
    apt-get source -q "$package" >/dev/null 2>&1 && return 0
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -urV); do
        echo "   $package: trying revision $version"
        apt-get source -q "$package=$version" >/dev/null 2>&1 && return 0
    done
    echo "could not fetch the sources of $package" >&2
    return 1
}

cross_build()
{
    local name=$1 source=$2
    shift 2
    cmake -S "$source" -B "$prefix/obj/$name" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DKORVALITH_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$prefix/obj/$name.log" 2>&1 ||
        { cat "$prefix/obj/$name.log"; return 1; }
    cmake --build "$prefix/obj/$name" --target install >>"$prefix/obj/$name.log" 2>&1 ||
        { tail -50 "$prefix/obj/$name.log"; return 1; }
}

build_libraries()
{
    add_source_indexes
    rm -rf "$prefix"
    mkdir -p "$prefix/src" "$prefix/obj"
    (
        cd "$prefix/src"
        for package in "${libraries[@]}"; do
            stamp "fetching the sources of $package"
            fetch_source "$package"
        done
    )
    local src=$prefix/src
    stamp "cross-building libogg"
    cross_build ogg "$(echo "$src"/libogg-*/)" -DINSTALL_DOCS=OFF
    stamp "cross-building libvorbis"
    cross_build vorbis "$(echo "$src"/libvorbis-*/)"
    stamp "cross-building flac"
    cross_build flac "$(echo "$src"/flac-*/)" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON
    stamp "cross-building libpng"
    cross_build png "$(echo "$src"/libpng1.6-*/)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_ROOT=/usr/x86_64-w64-mingw32
    stamp "cross-building libjpeg-turbo"
    cross_build jpeg "$(echo "$src"/libjpeg-turbo-*/)" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
    # The framework's JPEG reader includes the library's internal header, and declares `boolean` in
    # its own namespace: the Windows configuration header must declare it whatever came before it.
    cp "$(echo "$src"/libjpeg-turbo-*/)jpegint.h" "$prefix/include/"
    sed -i 's|^#ifndef __RPCNDR_H__.*|#if 1 /* boolean declared whatever came before */|' "$prefix/include/jconfig.h"
    if grep -q __RPCNDR_H__ "$prefix/include/jconfig.h"; then echo "jconfig.h: boolean still conditional" >&2; exit 1; fi
    stamp "cross-building GoogleTest"
    cross_build googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
    for package in "${libraries[@]}"; do
        dpkg-parsechangelog -l "$(echo "$src/$package"-*/)debian/changelog" -S Version | sed "s/^/$package /"
    done >"$prefix/versions"
    rm -rf "$prefix/src" "$prefix/obj"
    touch "$prefix/complete"
}

if [ ! -f "$prefix/complete" ]; then
    build_libraries
fi

#------------------------------------------------------------------------------
stamp "building the Windows module and tests"
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$root" CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKORVALITH_WINDOWS_PREFIX="$prefix" \
    -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 -DCMAKE_BUILD_TYPE=Release -DKORVALITH_BENCH=OFF \
    "${launcher[@]}" "$@" >/dev/null
targets=()
if [ -n "${BUILD_TARGETS:-}" ]; then
    read -r -a targets <<<"$BUILD_TARGETS"
    targets=(--target "${targets[@]}")
fi
cmake --build "$build" "${targets[@]}"
stamp "done"
