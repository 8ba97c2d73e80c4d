#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds tellvane and shows it at work: a private JACK server on the dummy
# backend, a demo source feeding a demo listener, and tellvane inserted into
# the listener's four inputs. Arguments go to tellvane (e.g. -t vu).
# With a display, the window stays until you close it; without one, the
# demo runs under Xvfb and saves a screenshot in build/demo.png.
set -euo pipefail
# Without a display the demo needs an X server of its own and a screenshot.
deps_sets=demo
[ -n "${DISPLAY:-}" ] || deps_sets="demo screen"
source "$(dirname "$0")/demo-setup.sh"
start_demo_jack
sleep 0.3

headless=
if [ -z "${DISPLAY:-}" ]; then
    headless=1
    start_x 1280x800
fi

echo "Routing before tellvane:"; jack_lsp -c | sed 's/^/  /'
meter=(../build/tellvane -n tellvane "$@" demo:in_1 demo:in_2 demo:in_3 demo:in_4)
status=0
if [ -n "$headless" ]; then
    (cd src && exec "${meter[@]}") &
    pid=$!
    sleep 4
    echo "Routing while tellvane runs:"; jack_lsp -c | sed 's/^/  /'
    # The window alone, found by its title ("<kind> tellvane").
    window=$(xdotool search --name '^[a-z]+ tellvane$' | head -n 1)
    import -window "$window" build/demo.png
    echo "Screenshot: build/demo.png"
    kill -TERM "$pid"
    wait "$pid" || status=$?
else
    echo "Close the tellvane window (or press Ctrl-C) to end the demo."
    (cd src && exec "${meter[@]}") || status=$?
fi
echo "tellvane ended with status $status. Routing after:"; jack_lsp -c | sed 's/^/  /'
