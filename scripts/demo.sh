#!/usr/bin/env bash
# Builds tellvane and shows it at work: a private JACK server on the dummy
# backend, a demo source feeding a demo listener, and tellvane inserted into
# the listener's four inputs. Arguments go to tellvane (e.g. -t vu).
# With a display, the window stays until you close it; without one, the
# demo runs under Xvfb and saves a screenshot in build/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELLVANE_TESTS=OFF > /dev/null
cmake --build build -j "$(nproc)" --target tellvane tellvane_demo_source

pids=()
cleanup() {
    # Newest first, each gone before the next: the source before its server.
    for ((k = ${#pids[@]} - 1; k >= 0; k--)); do
        kill "${pids[k]}" 2>/dev/null || true
        wait "${pids[k]}" 2>/dev/null || true
    done
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="tellvane-demo-$$"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > build/demo-jackd.log 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
build/tellvane_demo_source &
pids+=($!)
for _ in $(seq 100); do jack_lsp -c 2>/dev/null | grep -q 'demo:in_4' && break; sleep 0.1; done
sleep 0.3

headless=
if [ -z "${DISPLAY:-}" ]; then
    headless=1
    for n in $(seq 90 140); do [ -e /tmp/.X$n-lock ] || break; done
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset > /dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 100); do xdotool getmouselocation > /dev/null 2>&1 && break; sleep 0.1; done
fi

echo "Routing before tellvane:"; jack_lsp -c | sed 's/^/  /'
meter=(../build/tellvane -n tellvane "$@" demo:in_1 demo:in_2 demo:in_3 demo:in_4)
status=0
if [ -n "$headless" ]; then
    (cd src && exec "${meter[@]}") &
    pid=$!
    sleep 4
    echo "Routing while tellvane runs:"; jack_lsp -c | sed 's/^/  /'
    import -window root build/demo.png
    echo "Screenshot: build/demo.png"
    kill -TERM "$pid"
    wait "$pid" || status=$?
else
    echo "Close the tellvane window (or press Ctrl-C) to end the demo."
    (cd src && exec "${meter[@]}") || status=$?
fi
echo "tellvane ended with status $status. Routing after:"; jack_lsp -c | sed 's/^/  /'
