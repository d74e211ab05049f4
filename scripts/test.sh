#!/usr/bin/env bash
# Runs every test: builds (installing dependencies first when any is missing), then the unit,
# processor and end-to-end suites through CTest, then the sanitizer builds of the state suites, then
# the Windows module's tests under Wine (scripts/test-windows.sh, which cross-builds it).
#
#   scripts/test.sh
#   BUILD_DIR=build-ci scripts/test.sh      # build and test in another directory
#   KORVALITH_SKIP_WINDOWS=1 scripts/test.sh   # the Linux tests only
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build}

# True when something the build or the tests need is absent: the tools (xvfb-run for the
# editor-window tests), the CMake packages the build finds (JUCE, GoogleTest, Google Benchmark)
# and the libraries it links through pkg-config.
dependencies_missing()
{
    local tool package
    for tool in cmake ninja pkg-config c++ xvfb-run; do
        command -v "$tool" >/dev/null 2>&1 || return 0
    done
    for package in JUCE-7.0.5 GTest benchmark; do
        [ -d "/usr/lib/x86_64-linux-gnu/cmake/$package" ] || return 0
    done
    pkg-config --exists flac vorbisenc vorbisfile vorbis ogg alsa freetype2 fontconfig x11 xext xinerama \
        xrandr xcursor gl || return 0
    return 1
}

if dependencies_missing; then
    scripts/setup.sh
fi

start=$(date +%s)
# Every test executable with what it loads, and the sanitizer builds, in one build; the benchmarks
# (timing tooling with nothing to check) are left to scripts/build.sh.
BUILD_TARGETS=korvalith-test-build scripts/build.sh
jobs=$(nproc)
# The editor-window tests need an X display: without one, run CTest on a virtual screen.
display=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    display=(xvfb-run -a -s "-screen 0 3000x1700x24")
fi
"${display[@]}" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs" --timeout 600

scripts/test-sanitizers.sh
linux_done=$(date +%s)
echo "Linux tests finished in $(( linux_done - start )) s"

if [ "${KORVALITH_SKIP_WINDOWS:-0}" != 1 ]; then
    scripts/test-windows.sh
fi
echo "All tests finished in $(( $(date +%s) - start )) s"
