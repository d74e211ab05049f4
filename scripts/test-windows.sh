#!/usr/bin/env bash
# Builds the Windows module and its test programs (scripts/build-windows.sh) and runs them under
# Wine on a virtual X screen: the unit tests whole, the end-to-end tests of the hosted Windows
# module, and the comparison of the demo phrase rendered by the Windows and by the Linux module
# (the Linux end-to-end binary runs it, so the Linux build in build/ comes first: scripts/test.sh).
#
#   scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR:-build-windows}
LINUX_BUILD_DIR=${BUILD_DIR:-build}

start=$SECONDS
BUILD_TARGETS=korvalith-test-build scripts/build-windows.sh
build=$(cd "$WINDOWS_BUILD_DIR" && pwd)
built=$SECONDS

export WINEDEBUG=-all
# No .NET or HTML engine in the prefixes: nothing here uses them, and without these overrides a new
# prefix offers to install them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
failed=0

# Each run gets a Wine prefix of its own, made afresh inside the build tree, and always a display:
# under Wine even windowless programs need one for the framework's message window, and a prefix
# whose first program ran without a display keeps failing to open windows. The prefix's server
# is stopped after each run, as it would hold on to the virtual screen that has gone.
run_under_wine()
{
    local name=$1 log="$build/wine/$1.log"
    shift
    export WINEPREFIX="$build/wine/$name"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    echo "== $name: $*"
    local status=0
    timeout 1800 xvfb-run -a -s "-screen 0 3000x1700x24" "$@" >"$log" 2>&1 || status=$?
    wineserver -k 2>/dev/null || true
    grep -E '^\[ *(PASSED|FAILED|SKIPPED) *\]|tests? ran|difference between' "$log" || true
    # A framework assertion outside any test (start-up, shut-down) fails the run too.
    if [ "$status" -ne 0 ] || grep -q "JUCE Assertion failure" "$log"; then
        echo "== $name failed (exit $status): $log"
        grep -E '^\[  FAILED  \]|JUCE Assertion failure' "$log" | head -40 || true
        failed=1
    fi
}

run_under_wine unit wine "$build/tests/korvalith-tests.exe" --gtest_shuffle
run_under_wine e2e wine "$build/tests/korvalith-e2e-tests.exe"

linux_e2e=$LINUX_BUILD_DIR/tests/korvalith-e2e-tests
if [ -x "$linux_e2e" ]; then
    KORVALITH_WINDOWS_HOST="$build/host/korvalith-host.exe" \
    KORVALITH_WINDOWS_VST3="$build/Korvalith_artefacts/Release/VST3/Korvalith.vst3" \
        run_under_wine render "$linux_e2e" --gtest_filter='WindowsModule.*'
else
    echo "== render: $linux_e2e is missing (scripts/test.sh builds it)"
    failed=1
fi

echo "== Windows build $((built - start)) s, Wine tests $((SECONDS - built)) s"
exit $failed
