#!/usr/bin/env bash
# Builds the state suites twice, with AddressSanitizer + UndefinedBehaviorSanitizer and with
# ThreadSanitizer (targets korvalith-state-tests-asan and -tsan in the build directory, outside its
# default build), and runs them: restoring damaged blocks, saving and restoring beside property
# writes and processing, and the spectrum block hand-off between the audio thread and the editor;
# and the impulse-response suites: damaged impulse files, and impulses loaded while another thread
# processes. Any sanitizer report fails the run.
#
#   scripts/test-sanitizers.sh                 # the state suites (configures build/ when needed)
#   JOBS=8 BUILD_DIR=build-ci scripts/test-sanitizers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
filter=${GTEST_FILTER:-'State*:DynamicsLawMigration*:SelectedBand*:SpectrumHandOff*:ImpulseResponseFuzz*:GuitarSectionThreads*'}

start=$SECONDS

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    launcher=()
    if command -v ccache >/dev/null 2>&1; then
        export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
fi
# Both in one build, so that the two sanitizer builds share the cores to the end.
cmake --build "$BUILD_DIR" -j "$jobs" --target korvalith-state-tests-asan korvalith-state-tests-tsan

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
# No single allocation above 64 MB: nothing a damaged impulse file says may size one that large.
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:max_allocation_size_mb=64 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$BUILD_DIR/tests/asan/korvalith-state-tests-asan" --gtest_filter="$filter"

echo "== ThreadSanitizer"
# No suppressions: the framework code these suites reach runs clean under ThreadSanitizer.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    "$BUILD_DIR/tests/tsan/korvalith-state-tests-tsan" --gtest_filter="$filter"

echo "== sanitizer runs passed in $((SECONDS - start)) s"
