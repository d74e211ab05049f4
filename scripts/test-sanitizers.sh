#!/usr/bin/env bash
# Builds the unit tests twice, with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
# and with ThreadSanitizer (build-tsan/), and runs the state suites under each: restoring damaged
# blocks, saving and restoring beside property writes and processing, and the spectrum block
# hand-off between the audio thread and the editor; and the impulse-response suites: damaged
# impulse files, and impulses loaded while another thread processes. Any sanitizer report fails
# the run.
#
#   scripts/test-sanitizers.sh                 # the state suites
#   JOBS=8 scripts/test-sanitizers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
filter=${GTEST_FILTER:-'State*:DynamicsLawMigration*:SelectedBand*:SpectrumHandOff*:ImpulseResponseFuzz*:GuitarSectionThreads*'}

launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$root" CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# <build dir> <sanitizers>: configures and builds only the unit tests.
build_tests()
{
    # -O1 without debug info: sanitizer builds of the framework compile much faster and still run
    # the suites quickly; frame pointers keep the reports readable.
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
        -DKORVALITH_SANITIZE="$2" -DKORVALITH_HOST=OFF -DKORVALITH_BENCH=OFF "${launcher[@]}" >/dev/null
    cmake --build "$1" -j "$jobs" --target korvalith-state-tests
}

start=$SECONDS

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build_tests build-asan address,undefined
# No single allocation above 64 MB: nothing a damaged impulse file says may size one that large.
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:max_allocation_size_mb=64 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    build-asan/tests/korvalith-state-tests --gtest_filter="$filter"

echo "== ThreadSanitizer"
build_tests build-tsan thread
# No suppressions: the framework code these suites reach runs clean under ThreadSanitizer.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    build-tsan/tests/korvalith-state-tests --gtest_filter="$filter"

echo "== sanitizer runs passed in $((SECONDS - start)) s"
