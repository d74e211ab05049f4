#!/usr/bin/env bash
# Installs every build and test dependency on a fresh Debian 12 machine.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    build-essential cmake ninja-build pkg-config ccache \
    juce-modules-source \
    googletest libgtest-dev libgmock-dev libbenchmark-dev \
    libflac-dev libvorbis-dev libogg-dev \
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev \
    libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev \
    xvfb xauth x11-apps imagemagick libxtst6
