#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Measures what each meter kind costs, beside the peers from Debian where
# they are installed (jkmeter; jack-scope from jack-tools; ebumeter), in one run:
# a private jackd (dummy backend, 48 kHz, 256 frames, not realtime) and a
# private Xvfb, the demo source playing on 32 outputs into its 32 inputs,
# and one meter at a time on the first N of them. Each row has two windows,
# one after the other, so that counting passes costs nothing in the CPU
# figures. In the CPU window, with nothing counting: the meter's own CPU and
# the X server's CPU in % of one core (utime + stime from /proc/PID/stat;
# the X server draws for one client only, so its share is the meter's), the
# server's xruns and which client jackd found unfinished, and the meter's
# RSS; "others" is the rest of the machine's load, in cores, over the
# window: a row with a high figure there was measured on a busy machine and
# is worth repeating. In the pass window that follows: passes/s only
# (tellvane's from the lines of its level feed, --print, in a new run of
# it; the peers' from the damage reports on the display, see
# tools/pass_counter.cpp, which watches only in this window).
#
#   scripts/measure-cpu.sh [--seconds S] [--pass-seconds S] [--settle S]
#                          [--kinds LIST] [--sizes LIST] [--no-peers]
#                          [--nice N] [--passes feed|damage]
#                          [--signal demo|moving]
#                          [--tellvane PATH] [--before PATH] [--no-zoom]
#
# LIST is comma-separated. Kinds: dpm ppm vu sco jf lu, the peers jkmeter,
# jack-scope and ebumeter (lu's: one stereo programme, its integration
# started with its play button as lu's runs from the start), graph (the same graph with no meter, for its xruns) and floor
# (tools/floor_client.cpp: a client spliced in as tellvane is, that only
# copies its ports and pushes one small square a meter to a window of jf's
# size at jf's pace: the least a meter of jf's shape costs here, which jf's
# rows are compared with). Sizes are port counts (jf and floor show a meter
# per pair of ports). Each kind runs at the sizes it is measured at (dpm,
# ppm, vu, jf, floor: 2 8 16 32; sco: 2 4 8 16 32; jkmeter: 2 8 16;
# jack-scope: 2 4, at its default 100 ms, half of sco's pace; lu: 2 8 32,
# a stereo programme per pair; ebumeter: 2) among those
# asked for. --seconds is the CPU window (20),
# --pass-seconds the pass window (10; 0 leaves passes/s out), --settle the
# wait before each once the meter is wired (3), --nice the niceness of
# everything the script starts (0). --passes says how tellvane's passes are
# counted: from the lines of its level feed, tellvane restarted with
# --print for the pass window (feed, the default: every pass), or from the
# damage reports as the peers' are, in the same run (damage: a pass that
# changes nothing pushes nothing and is not seen). --signal is what the
# demo source plays into every row, the peers' and the floor's too: demo
# (the default) is the demo's own, whose steady chords and quiet stretches
# leave many faces still from pass to pass, and a still face costs next
# to nothing; moving (the source's --moving) holds the swell and the
# bursts at full level and puts every port under a tremolo of 6 dB
# either way, at its own rate (0.3-1 Hz) and phase, so that the needles,
# bars, traces and dots move at (nearly) every pass. --tellvane is the binary measured
# (build/tellvane, built here); another one, say an older build, is run
# from DIR/../src, DIR being its directory, where an older build finds
# its artwork (else from this tree's src); a build without
# --print gets '-' for passes unless with --passes damage. --before
# measures a second build in the same run, each of its rows right after
# the same row of --tellvane's, as "KIND (before)"; the rows of --tellvane's
# get their ratios to those. Each row of a tellvane kind is followed by the
# same at --zoom 2, as "KIND (zoom 2)", with its ratio to zoom 1's (four
# times the pixels); --no-zoom leaves those rows out.
# doc/performance.md says how each figure is taken. Not run by the tests.
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")/.."

seconds=20
pass_seconds=10
settle=3
kinds=graph,jkmeter,jack-scope,ebumeter,floor,dpm,ppm,vu,sco,jf,lu
sizes=2,4,8,16,32
peers=1
zoom_rows=1
meter_zoom=()
niceness=0
pass_source=feed
signal=demo
tellvane=
before=
usage() {
    sed -n '/^#   scripts/,/Not run by the tests/p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 1
}
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --pass-seconds) pass_seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --kinds) kinds=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --no-peers) peers=; shift ;;
    --no-zoom) zoom_rows=; shift ;;
    --nice) niceness=$2; shift 2 ;;
    --passes) pass_source=$2; shift 2 ;;
    --signal) signal=$2; shift 2 ;;
    --tellvane) tellvane=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    *) usage ;;
    esac
done
case "$pass_source" in feed | damage) ;; *) usage ;; esac
case "$signal" in
demo) source_options=() ;;
moving) source_options=(--moving) ;;
*) usage ;;
esac

bash scripts/deps.sh test
cmake -S . -B build -DBUILD_TESTING=OFF > /dev/null
cmake --build build -j "$(nproc)" --target tellvane tellvane_demo_source tellvane_xrun_counter \
    tellvane_floor_client > /dev/null
if cmake --build build -j "$(nproc)" --target tellvane_pass_counter > /dev/null 2>&1; then
    pass_counter=build/tellvane_pass_counter
else
    pass_counter=
    echo "No pass counter (libxdamage-dev missing?): passes/s are not measured." >&2
fi

# The binary measured, and where it is run from: an older build finds its
# artwork from the directory it runs in (../graphics).
binary_path() {  # PATH as given: absolute, from the caller's directory
    (cd "$caller_dir" && realpath -s -- "$1")
}
binary_dir() {  # where a build is run from
    local dir
    dir=$(dirname "$1")/../src
    [ -d "$dir" ] || dir=$PWD/src
    echo "$dir"
}
binary_version() {
    git -C "$(dirname "$1")" describe --always --dirty 2>/dev/null || echo '?'
}
case "$tellvane" in
"") tellvane=$PWD/build/tellvane ;;
*) tellvane=$(binary_path "$tellvane") ;;
esac
[ -x "$tellvane" ] || { echo "No tellvane at $tellvane" >&2; exit 1; }
tellvane_version=$(binary_version "$tellvane")
if [ -n "$before" ]; then
    before=$(binary_path "$before")
    [ -x "$before" ] || { echo "No tellvane at $before" >&2; exit 1; }
    before_version=$(binary_version "$before")
fi
# The build that start_meter runs: this run's, or the one before.
meter_binary=$tellvane

have() { command -v "$1" > /dev/null; }
if [ -n "$peers" ]; then
    have jkmeter || echo "jkmeter is not installed: apt-get install jkmeter" >&2
    have jack-scope || echo "jack-scope is not installed: apt-get install jack-tools" >&2
    have ebumeter || echo "ebumeter is not installed: apt-get install ebumeter" >&2
fi

work=$(mktemp -d /tmp/tellvane-measure.XXXXXX)
mkdir -m 700 "$work/runtime"
pids=()
cleanup() {
    local k
    [ -z "${meter_pid:-}" ] || { kill -TERM "$meter_pid" 2>/dev/null || true; wait "$meter_pid" 2>/dev/null || true; }
    for ((k = ${#pids[@]} - 1; k >= 0; k--)); do
        kill "${pids[k]}" 2>/dev/null || true
        wait "${pids[k]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
# nice execs the program, so $! is the program's own pid.
run=(nice -n "$niceness")

export JACK_DEFAULT_SERVER="tellvane-measure-$$"
"${run[@]}" jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jackd_pid=$!
pids+=($jackd_pid)
for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
jack_lsp > /dev/null 2>&1 || { echo "jackd did not start:" >&2; cat "$work/jackd.log" >&2; exit 1; }

# Wide enough for the widest window, 32 scopes in a row: a window partly
# off the screen would cost the X server less than it does on a real one.
exec 3> "$work/display"
"${run[@]}" Xvfb -displayfd 3 -screen 0 9216x1200x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
pids+=($xvfb_pid)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
for _ in $(seq 100); do xdotool getmouselocation > /dev/null 2>&1 && break; sleep 0.1; done

"${run[@]}" build/tellvane_demo_source --ports 32 "${source_options[@]}" > "$work/source.log" 2>&1 &
source_pid=$!
pids+=($source_pid)
for _ in $(seq 100); do jack_lsp -c 2>/dev/null | grep -q 'demo:in_32' && break; sleep 0.1; done

# The counters answer each line they read with their totals so far; each
# talks through two pipes: 4 and 5 for the xruns, 6 and 7 for the passes.
mkfifo "$work/xruns.in" "$work/xruns.out" "$work/passes.in" "$work/passes.out"
build/tellvane_xrun_counter measure-xruns < "$work/xruns.in" > "$work/xruns.out" &
xruns_pid=$!
pids+=($xruns_pid)
exec 4> "$work/xruns.in" 5< "$work/xruns.out"
read -r -u 5 _
if [ -n "$pass_counter" ]; then
    "$pass_counter" < "$work/passes.in" > "$work/passes.out" &
    pids+=($!)
    exec 6> "$work/passes.in" 7< "$work/passes.out"
    read -r -u 7 _
    # It starts watching; it watches only in the pass windows.
    echo rest >&6
    read -r -u 7 _
fi

ticks=$(getconf CLK_TCK)
process_ticks() {  # utime + stime of a process, 0 once it is gone
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
    local fields=(${stat##*) })
    echo $((fields[11] + fields[12]))
}
machine_busy_ticks() {  # every CPU's time but idle and iowait
    local cpu user nice system idle iowait irq softirq steal rest
    read -r cpu user nice system idle iowait irq softirq steal rest < /proc/stat
    echo $((user + nice + system + irq + softirq + steal))
}
# The resident set, and in brackets its private part: most of a JACK
# client's resident set is the server's shared memory, the same for all.
rss_mib() {
    awk '/^VmRSS/ { all = $2 } /^RssAnon/ { own = $2 }
         END { printf "%.1f (%.1f)", all / 1024, own / 1024 }' "/proc/$1/status" 2>/dev/null || echo "-"
}
free_udp_port() {
    local port
    for port in $(seq 57200 57400); do
        ss -Huln "sport = :$port" 2>/dev/null | grep -q . || { echo "$port"; return; }
    done
}

# The sizes a kind is measured at.
kind_sizes() {
    case "$1" in
    graph) echo 0 ;;
    jkmeter) echo 2 8 16 ;;
    jack-scope) echo 2 4 ;;
    ebumeter) echo 2 ;;
    lu) echo 2 8 32 ;;
    sco) echo 2 4 8 16 32 ;;
    *) echo 2 8 16 32 ;;
    esac
}

meter_pid=
meter_kind=
meter_ports=
start_meter() {  # kind ports [--print]
    local kind=$1 n=$2 k
    local print=("${@:3}")
    local names=()
    for ((k = 1; k <= n; k++)); do names+=("demo:in_$k"); done
    meter_kind=$kind
    meter_ports=$n
    case "$kind" in
    graph) meter_pid= ; return ;;
    jkmeter)
        "${run[@]}" jkmeter -name measure-meter -chan "$n" > "$work/meter.log" 2>&1 &
        meter_pid=$!
        for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "measure-meter:in-$n\$" && break; sleep 0.1; done
        for ((k = 1; k <= n; k++)); do jack_connect "demo:out_$k" "measure-meter:in-$k"; done
        ;;
    ebumeter)
        "${run[@]}" ebumeter -name measure-meter > "$work/meter.log" 2>&1 &
        meter_pid=$!
        for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q 'measure-meter:in.R$' && break; sleep 0.1; done
        jack_connect demo:out_1 measure-meter:in.L
        jack_connect demo:out_2 measure-meter:in.R
        # It starts with its integration stopped; its play button (right of
        # the pause button, at the window's right end) starts it.
        local window=
        for _ in $(seq 100); do
            window=$(xdotool search --name 'ebumeter.*\[measure-meter\]' 2>/dev/null | head -1) && [ -n "$window" ] && break
            sleep 0.1
        done
        [ -z "$window" ] || xdotool mousemove --window "$window" 500 52 click 1
        ;;
    floor)
        # Spliced in as tellvane is: the demo's outputs into it, its
        # outputs on to the demo's inputs.
        "${run[@]}" build/tellvane_floor_client measure-meter "$n" $((n / 2)) 25 \
            > "$work/meter.log" 2>&1 &
        meter_pid=$!
        for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "measure-meter:out_$n\$" && break; sleep 0.1; done
        for ((k = 1; k <= n; k++)); do
            jack_disconnect "demo:out_$k" "demo:in_$k"
            jack_connect "demo:out_$k" "measure-meter:in_$k"
            jack_connect "measure-meter:out_$k" "demo:in_$k"
        done
        ;;
    jack-scope)
        "${run[@]}" jack-scope -n "$n" -d 100 -u "$(free_udp_port)" -p 'demo:out_%d' > "$work/meter.log" 2>&1 &
        meter_pid=$!
        for _ in $(seq 100); do
            jack_lsp -c 2>/dev/null | grep -A1 "^jack-scope-$meter_pid:in_$n\$" | grep -q "demo:out_$n" && break
            sleep 0.1
        done
        ;;
    *)
        # Its routing journal goes in a directory of this run's own: the
        # shared one may hold a journal of another run under the same name.
        (cd "$(binary_dir "$meter_binary")" &&
            XDG_RUNTIME_DIR=$work/runtime exec nice -n "$niceness" "$meter_binary" \
            "${print[@]}" "${meter_zoom[@]}" -t "$kind" -n measure-meter "${names[@]}") \
            > "$work/feed.log" 2> "$work/meter.log" &
        meter_pid=$!
        for _ in $(seq 100); do
            kill -0 "$meter_pid" 2>/dev/null || break
            jack_lsp -c 2>/dev/null | grep -A1 "^measure-meter:monitor_$n\$" | grep -q "demo:in_$n" && break
            sleep 0.1
        done
        ;;
    esac
}
stop_meter() {
    [ -n "$meter_pid" ] || return 0
    kill -TERM "$meter_pid" 2>/dev/null || true
    wait "$meter_pid" 2>/dev/null || true
    meter_pid=
    if [ "$meter_kind" = floor ]; then
        # The demo's own links, which the floor client's splice cut.
        local k
        for ((k = 1; k <= meter_ports; k++)); do jack_connect "demo:out_$k" "demo:in_$k" || true; done
    fi
}

# One mark: the clock, the processes' ticks, the machine's, the xruns, and
# how many lines jackd has written.
mark() {
    local xruns delay load
    echo mark >&4
    read -r -u 5 xruns delay load
    echo "$EPOCHREALTIME $( [ -n "$meter_pid" ] && process_ticks "$meter_pid" || echo 0)" \
        "$(process_ticks "$xvfb_pid") $(process_ticks "$jackd_pid")" \
        "$(($(process_ticks "$source_pid") + $(process_ticks "$xruns_pid")))" \
        "$(machine_busy_ticks) $xruns $(wc -l < "$work/jackd.log")"
}

# The pass window: passes/s of the meter, or '-', into $passes (not in a
# subshell: it may start the meter again). tellvane's feed has a
# line per pass, so a run of it with --print is counted there (a pass that
# changes nothing pushes nothing to the display); any other meter, and
# tellvane with --passes damage, by the damage reports, which are asked
# for in this window only.
passes=
count_passes() {  # kind ports
    local kind=$1 n=$2 from to t0 t1 _pixels
    passes=-
    [ "$pass_seconds" != 0 ] || return 0
    case "$kind" in
    graph | floor | jkmeter | jack-scope | ebumeter) ;;
    *)
        if [ "$pass_source" = feed ]; then
            # An older build may have no feed to count.
            "$meter_binary" --help 2>&1 | grep -q -- --print || return 0
            stop_meter
            start_meter "$kind" "$n" --print
            sleep "$settle"
            if ! kill -0 "$meter_pid" 2>/dev/null; then
                echo "$kind at $n ports with --print did not start:" >&2
                cat "$work/meter.log" >&2
                meter_pid=
                return
            fi
            from=$(wc -l < "$work/feed.log")
            t0=$EPOCHREALTIME
            sleep "$pass_seconds"
            to=$(wc -l < "$work/feed.log")
            t1=$EPOCHREALTIME
            passes=$(per_second "$from" "$to" "$t0" "$t1")
            return
        fi
        ;;
    esac
    [ -n "$pass_counter" ] || return 0
    echo watch >&6
    read -r -u 7 from _pixels
    t0=$EPOCHREALTIME
    sleep "$pass_seconds"
    echo rest >&6
    read -r -u 7 to _pixels
    t1=$EPOCHREALTIME
    passes=$(per_second "$from" "$to" "$t0" "$t1")
}
per_second() {  # count-before count-after time-before time-after
    awk -v a="$1" -v b="$2" -v t0="$3" -v t1="$4" 'BEGIN { printf "%.2f", (b - a) / (t1 - t0) }'
}

# The clients jackd names as unfinished in its xrun lines of the window.
late_clients() {  # first-line last-line
    [ "$2" -gt "$1" ] || return 0
    sed -n "$(($1 + 1)),$2p" "$work/jackd.log" |
        sed -n 's/.*client = \(.*\) was not finished.*/\1/p' |
        sed 's/^measure-meter$/meter/; s/^jack-scope-[0-9]*$/meter/' | sort | uniq -c |
        awk '{ printf "%s%s:%d", sep, $2, $1; sep = " " }'
}

rows=()
measure_row() {  # kind ports [label]
    local kind=$1 n=$2 meters=$2 label=${3:-$1}
    [ "$kind" = jf ] || [ "$kind" = floor ] || [ "$kind" = lu ] || [ "$kind" = ebumeter ] && meters=$((n / 2))
    [ "$kind" = graph ] && meters=0
    start_meter "$kind" "$n"
    sleep "$settle"
    if [ -n "$meter_pid" ] && ! kill -0 "$meter_pid" 2>/dev/null; then
        echo "$kind at $n ports did not start:" >&2
        cat "$work/meter.log" >&2
        meter_pid=
        return
    fi
    local a b rss=-
    a=$(mark)
    sleep "$seconds"
    b=$(mark)
    [ -n "$meter_pid" ] && rss=$(rss_mib "$meter_pid")
    count_passes "$kind" "$n"
    stop_meter
    local late
    late=$(late_clients "$(echo "$a" | awk '{ print $8 }')" "$(echo "$b" | awk '{ print $8 }')")
    local row
    row=$(awk -v a="$a" -v b="$b" -v t="$ticks" -v kind="$label" -v n="$n" -v m="$meters" \
        -v rss="$rss" -v late="${late:--}" -v passes="$passes" 'BEGIN {
        split(a, x); split(b, y)
        wall = y[1] - x[1]
        own = (y[2] - x[2]) / t / wall * 100
        xs = (y[3] - x[3]) / t / wall * 100
        jack = (y[4] - x[4]) / t / wall * 100
        ours = (y[2] - x[2]) + (y[3] - x[3]) + (y[4] - x[4]) + (y[5] - x[5])
        others = ((y[6] - x[6]) - ours) / t / wall
        printf "%s|%d|%d|%.2f|%.2f|%.2f|%.2f|%s|%d|%s|%s|%.2f\n", kind, n, m, own, xs, own + xs,
            jack, passes, y[7] - x[7], late, rss, others
    }')
    rows+=("$row")
    echo "$row" | tr '|' '\t' >&2
    sleep 1
}

IFS=, read -r -a kind_list <<< "$kinds"
IFS=, read -r -a size_list <<< "$sizes"
echo "Measuring ${seconds} s of CPU and ${pass_seconds} s of passes a row (each after" \
    "${settle} s to settle) on $(nproc) cores, the $signal signal; jackd $JACK_DEFAULT_SERVER," \
    "Xvfb $DISPLAY, $tellvane." >&2
echo "kind ports meters own% X% own+X% jackd% passes/s xruns unfinished RSS others" | tr ' ' '\t' >&2
for kind in "${kind_list[@]}"; do
    case "$kind" in
    dpm | ppm | vu | sco | jf | lu | graph | floor) ;;
    jkmeter | jack-scope | ebumeter)
        [ -n "$peers" ] || continue
        have "$kind" || continue
        ;;
    *) echo "Unknown kind: $kind" >&2; exit 1 ;;
    esac
    for n in $(kind_sizes "$kind"); do
        if [ "$kind" != graph ]; then
            [[ ",$sizes," == *",$n,"* ]] || continue
        fi
        measure_row "$kind" "$n"
        case "$kind" in
        dpm | ppm | vu | sco | jf | lu)
            if [ -n "$zoom_rows" ]; then
                meter_zoom=(--zoom 2)
                measure_row "$kind" "$n" "$kind (zoom 2)"
                meter_zoom=()
            fi
            [ -n "$before" ] || continue
            meter_binary=$before
            measure_row "$kind" "$n" "$kind (before)"
            meter_binary=$tellvane
            ;;
        esac
    done
done

# The ratio of a row's whole cost (own + X) to its peer's at the same size,
# and to the build before's.
peer_of() {
    case "$1" in
    dpm | ppm | vu) echo jkmeter ;;
    sco) echo jack-scope ;;
    jf) echo floor ;;
    lu) echo ebumeter ;;
    esac
}
echo
echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(uname -r))," \
    "${seconds} s of CPU and ${pass_seconds} s of passes a row (passes: $pass_source;" \
    "signal: $signal)," \
    "tellvane $tellvane_version ($tellvane)${before:+, before: $before_version ($before)}."
echo
echo "| kind | ports | meters | own % | X % | own + X % | jackd % | passes/s | xruns | unfinished (jackd) | RSS MiB (private) | others (cores) | vs peer |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---|"
for row in "${rows[@]}"; do
    IFS='|' read -r kind n m own xs total jack passes xruns late rss others <<< "$row"
    ratio=
    for peer in $(peer_of "$kind") "$kind (before)" "${kind% (zoom 2)}"; do
        [ "$peer" = "$kind" ] && continue  # not a zoom-2 row
        name=${peer/$kind (before)/before}
        [ "$peer" = "${kind% (zoom 2)}" ] && name="zoom 1"
        for other in "${rows[@]}"; do
            IFS='|' read -r pk pn _ _ _ ptotal _ <<< "$other"
            if [ "$pk" = "$peer" ] && [ "$pn" = "$n" ]; then
                ratio+=$(awk -v a="$total" -v b="$ptotal" -v p="$name" \
                    -v sep="${ratio:+; }" 'BEGIN { if (b > 0) printf "%s%.2f x %s", sep, a / b, p }')
            fi
        done
    done
    echo "| $kind | $n | $m | $own | $xs | $total | $jack | $passes | $xruns | $late | $rss | $others | $ratio |"
done
