#!/usr/bin/env bash
# Takes the README's pictures: each kind of meter under Xvfb, fed by the
# demo source on a private JACK server, saved as doc/<kind>.png.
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

export JACK_DEFAULT_SERVER="tellvane-shots-$$"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
build/tellvane_demo_source &
pids+=($!)
for n in $(seq 90 140); do [ -e /tmp/.X$n-lock ] || break; done
Xvfb ":$n" -screen 0 1600x900x24 -nolisten tcp -noreset > /dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$n"
for _ in $(seq 100); do xdotool getmouselocation > /dev/null 2>&1 && break; sleep 0.1; done

mkdir -p doc
for kind in vu ppm dpm jf sco; do
    (cd src && exec ../build/tellvane -n tellvane -t "$kind" demo:in_1 demo:in_2 demo:in_3 demo:in_4) > "build/shot-$kind.log" 2>&1 &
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
