#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Takes the README's pictures: each kind of meter under Xvfb, fed by the
# demo source on a private JACK server, saved as doc/<kind>.png.
set -euo pipefail
deps_sets="demo screen"
source "$(dirname "$0")/demo-setup.sh"
start_demo_jack
start_x 1600x900

mkdir -p doc
for kind in vu ppm dpm jf sco lu; do
    # The demo's chords stand a VU near 0 when a sine of -12 dBFS does.
    options=()
    if [ "$kind" = vu ]; then options=(-r -12); fi
    # It is about as loud as streaming is: against a target of theirs.
    if [ "$kind" = lu ]; then options=(--target -14); fi
    (cd src && exec ../build/tellvane -n tellvane -t "$kind" "${options[@]}" demo:in_1 demo:in_2 demo:in_3 demo:in_4) > "build/shot-$kind.log" 2>&1 &
    meter=$!
    window=
    for _ in $(seq 100); do
        window=$(xdotool search --name "^$kind tellvane\$" 2>/dev/null | head -1) && [ -n "$window" ] && break
        sleep 0.1
    done
    sleep 2.5
    import -window "$window" "doc/$kind.png"
    kill -TERM "$meter"
    wait "$meter"
    echo "doc/$kind.png"
done
