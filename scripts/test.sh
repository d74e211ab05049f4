#!/usr/bin/env bash
# Runs every test: builds (installing dependencies first when missing), then the unit, processor
# and end-to-end suites through CTest, then the sanitizer builds of the state suites.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -d /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 ] || ! command -v ninja >/dev/null 2>&1; then
    scripts/setup.sh
fi

start=$(date +%s)
scripts/build.sh
jobs=$(nproc)
# The editor-window tests need an X display: without one, run CTest on a virtual screen.
display=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    display=(xvfb-run -a -s "-screen 0 3000x1700x24")
fi
"${display[@]}" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

if [ -x scripts/test-sanitizers.sh ]; then
    scripts/test-sanitizers.sh
fi
echo "All tests finished in $(( $(date +%s) - start )) s"
