#!/usr/bin/env bash
# Fresh machine to sound: installs dependencies, builds, installs the VST3 into ~/.vst3 and renders
# a short demo phrase through the installed module into demo/korvalith-demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Korvalith.vst3"
cp -R build/Korvalith_artefacts/Release/VST3/Korvalith.vst3 "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Korvalith.vst3"

mkdir -p demo
build/host/korvalith-host render --plugin "$HOME/.vst3/Korvalith.vst3" --signal phrase --seconds 4 \
    --out demo/korvalith-demo.wav drive_1=60 drive_2=40 drive_3=30 mode_1=1 mode_2=2 mode_3=0
