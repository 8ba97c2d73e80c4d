#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what building, running, testing and packaging tellvane needs, on
# Debian 12.
# Does nothing when everything is there already; as a non-root user it says
# what to install instead.
set -euo pipefail

packages=(g++ cmake pkg-config make
          jackd2 libjack-jackd2-dev libsdl1.2-dev libsdl-image1.2-dev libx11-dev
          xvfb xdotool imagemagick
          libgtest-dev libbenchmark-dev libsdl1.2-compat
          pipewire pipewire-jack
          bash-completion tmux mandoc man-db
          build-essential debhelper lintian
          libxdamage-dev)  # the pass counter of scripts/measure-cpu.sh

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "tellvane needs these packages, which are not installed:" >&2
    echo "  ${missing[*]}" >&2
    echo "Install them as root, then run this again:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
