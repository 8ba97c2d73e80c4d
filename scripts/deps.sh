#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what tellvane needs on Debian 12, by sets (all of them when none
# is named):
#   demo     build tellvane and its demo source, and run them
#   screen   an X server of their own and screenshots (a demo without a display)
#   test     the tests and the measurements (with demo and screen)
#   package  the Debian package and its checks (with demo)
# Does nothing when everything is there already; as a non-root user it says
# what to install instead. Another package manager at work is waited for,
# up to 5 minutes (apt.sh).
set -euo pipefail
source "$(dirname "$0")/apt.sh"

demo=(g++ cmake pkg-config make
      jackd2 libjack-jackd2-dev libsdl1.2-dev libsdl-image1.2-dev libx11-dev)
screen=(xvfb xdotool imagemagick)
test=("${demo[@]}" "${screen[@]}"
      libgtest-dev libbenchmark-dev libsdl1.2-compat
      libebur128-dev  # the loudness test's reference
      pipewire pipewire-jack
      bash-completion tmux mandoc man-db
      openbox          # the window manager of the resize test
      libxdamage-dev)  # the pass counter of scripts/measure-cpu.sh
package=("${demo[@]}" build-essential debhelper lintian)

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(test package)
packages=()
for set in "${sets[@]}"; do
    case "$set" in
    demo) packages+=("${demo[@]}") ;;
    screen) packages+=("${screen[@]}") ;;
    test) packages+=("${test[@]}") ;;
    package) packages+=("${package[@]}") ;;
    *) echo "deps.sh: unknown set '$set' (demo, screen, test or package)" >&2; exit 2 ;;
    esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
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
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
