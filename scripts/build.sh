#!/usr/bin/env bash
# Configures and builds everything (plug-in, host harness, tests, benchmarks) into build/.
#
#   scripts/build.sh                                   # everything
#   BUILD_TARGETS="korvalith-tests" scripts/build.sh   # only the given targets (and what they need)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@"
targets=()
if [ -n "${BUILD_TARGETS:-}" ]; then
    read -r -a targets <<<"$BUILD_TARGETS"
    targets=(--target "${targets[@]}")
fi
cmake --build "$BUILD_DIR" "${targets[@]}"
