# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by demo.sh and screenshots.sh: installs (deps.sh) the sets named
# in deps_sets (demo and screen when unset), builds tellvane and the demo
# source, and starts what a demo needs. Everything started here ends with the script,
# newest first and each gone before the next: the source before its server.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck disable=SC2086  # the sets are words
bash scripts/deps.sh ${deps_sets:-demo screen}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF > /dev/null
cmake --build build -j "$(nproc)" --target tellvane tellvane_demo_source

pids=()
cleanup() {
    for ((k = ${#pids[@]} - 1; k >= 0; k--)); do
        kill "${pids[k]}" 2>/dev/null || true
        wait "${pids[k]}" 2>/dev/null || true
    done
}
trap cleanup EXIT

# A private JACK server on the dummy backend, and the demo source on it.
start_demo_jack() {
    export JACK_DEFAULT_SERVER="tellvane-demo-$$"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > build/demo-jackd.log 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
    jack_lsp > /dev/null 2>&1 || { echo "jackd did not start: see build/demo-jackd.log" >&2; exit 1; }
    build/tellvane_demo_source &
    pids+=($!)
    for _ in $(seq 100); do jack_lsp -c 2>/dev/null | grep -q 'demo:in_4' && break; sleep 0.1; done
}

# An Xvfb of the given size on a free display, exported in DISPLAY; the
# server picks the display itself (-displayfd). It must not reset when a
# client leaves: a reset server refuses the next window.
start_x() {
    local display_file=build/demo-display
    rm -f "$display_file"
    Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp -noreset 3> "$display_file" > /dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n 1 "$display_file")"
    for _ in $(seq 100); do xdotool getmouselocation > /dev/null 2>&1 && return; sleep 0.1; done
    echo "Xvfb did not start" >&2
    exit 1
}
