#!/usr/bin/env bash
# Renders the editor screenshots under docs/ through the real module in a window on a virtual
# X screen (xvfb-run): defaults, 150 % UI scale, and each drawer chosen.
set -euo pipefail
cd "$(dirname "$0")/.."
host=build/host/korvalith-host
[ -x "$host" ] || scripts/build.sh
mkdir -p docs
shoot() { xvfb-run -a -s "-screen 0 3000x1700x24" "$host" screenshot "$@"; }
shoot --out docs/editor.png
shoot --out docs/editor-150.png --ui-scale 1.5
shoot --out docs/editor-drawer-harmfollow.png --drawer 0
shoot --out docs/editor-drawer-drive.png --drawer 1
shoot --out docs/editor-drawer-filters.png --drawer 2
