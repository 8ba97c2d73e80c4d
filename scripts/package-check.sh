#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the package that package.sh built (dpkg -i), runs the installed
# /usr/bin/tellvane from / against a private jackd under Xvfb, ended by
# SIGTERM with the routing put back and status 0, and purges the package
# again. Only as root, and never over a tellvane that is installed already:
# that one is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "package check skipped: installing the package needs root"
    exit 0
fi
if dpkg-query -W -f='${Status}' tellvane 2> /dev/null | grep -q 'install ok'; then
    echo "package check skipped: a tellvane package is installed here already, and is left alone"
    exit 0
fi
if [ -e /usr/bin/tellvane ] || [ -e /usr/share/tellvane ]; then
    echo "package check skipped: /usr/bin/tellvane or /usr/share/tellvane exists, and is left alone"
    exit 0
fi
deb=$(ls build-package/tellvane_*.deb 2> /dev/null | head -n 1)
[ -n "$deb" ] || { echo "no package in build-package/: run scripts/package.sh" >&2; exit 1; }

work=$(mktemp -d)
# The run's routing journal goes into the check's own directory.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
pids=()
installed=
cleanup() {
    for ((k = ${#pids[@]} - 1; k >= 0; k--)); do
        kill -TERM "${pids[k]}" 2> /dev/null || true
        wait "${pids[k]}" 2> /dev/null || true
    done
    [ -z "$installed" ] || dpkg -P tellvane > /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "package check: $*" >&2
    for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
    exit 1
}

# dpkg waits for nobody: apt's locks are waited for (up to 5 minutes, and
# said so), and dpkg runs again when another installation took one first.
source "$(dirname "$0")/apt.sh"
until=$(($(date +%s) + apt_wait_seconds))
while :; do
    apt_wait_for_locks "$until" || fail "dpkg stayed locked"
    if dpkg -i "$deb" > "$work/dpkg.log" 2>&1; then installed=1; break; fi
    grep -q 'lock' "$work/dpkg.log" || fail "dpkg -i $deb failed"
    [ "$(date +%s)" -lt "$until" ] || fail "dpkg stayed locked"
    sleep 1
done

for file in /usr/bin/tellvane /usr/share/man/man1/tellvane.1.gz \
            /usr/share/bash-completion/completions/tellvane \
            /usr/share/bash-completion/completions/pw-jack; do
    [ -f "$file" ] || fail "$file is not installed"
done
# Every picture of the sources' artwork, each face at each of its zooms.
[ "$(ls /usr/share/tellvane/*.png | wc -l)" -eq "$(ls graphics/*.png | wc -l)" ] ||
    fail "the artwork is not installed"
man -l /usr/share/man/man1/tellvane.1.gz > /dev/null 2> "$work/man.log" || fail "the man page does not render"

export JACK_DEFAULT_SERVER="tvpackage$$"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
jack_connect system:capture_1 system:playback_1 || fail "jackd did not start"
before=$(jack_lsp -c)

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$work/display" > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
[ "$DISPLAY" != ":" ] || fail "Xvfb did not start"

(cd / && exec /usr/bin/tellvane -n tvpackage system:playback_1) > "$work/tellvane.log" 2>&1 &
meter=$!
pids+=($meter)
spliced=
for _ in $(seq 100); do
    if jack_lsp -c | grep -A1 -x 'tvpackage:monitor_1' | grep -q 'system:playback_1'; then
        spliced=1
        break
    fi
    sleep 0.1
done
[ -n "$spliced" ] || fail "the installed tellvane did not splice system:playback_1"
kill -TERM "$meter"
status=0
wait "$meter" || status=$?
unset 'pids[-1]'
[ "$status" -eq 0 ] || fail "the installed tellvane ended with status $status"
after=$(jack_lsp -c)
[ "$after" = "$before" ] || fail "the routing after the run differs: $after"
echo "package check passed: $(basename "$deb") installed, ran from / and ended with the routing restored (the package is purged again)"
