#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds tellvane with its tests and runs every one, side by side, and the
# unit tests again under the sanitizers; then
# builds the Debian package, checks it with lintian, and (as root) installs,
# runs and purges it. The tests start their own JACK servers (dummy backend,
# private names), PipeWire daemons and X servers (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test package
build=build-test
# The tests own this data directory, so that what is installed on the
# machine cannot stand in for the artwork under test.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
      -DTELLVANE_BENCHMARKS=ON -DTELLVANE_DATA_DIR="$PWD/$build/share/tellvane" > /dev/null
cmake --build "$build" -j "$(nproc)"
# The tests mostly wait for servers, so more run at once than there are
# cores; at most four of them hold a jackd at once (tests/CMakeLists.txt).
# Each runs with a /dev/shm of its own (tests/isolated.sh says why).
jobs=$(nproc)
[ "$jobs" -ge 4 ] || jobs=4
[ "$jobs" -le 8 ] || jobs=8
ctest --test-dir "$build" --output-on-failure -j "$jobs" --label-exclude stress
# The tests that need no JACK server again, under AddressSanitizer with
# UndefinedBehaviorSanitizer, and the race tests of the cells that the
# audio thread shares under ThreadSanitizer. Leaks are not reported: the
# tests' surfaces and libX11's strings live as long as the process.
unit_tests=(test_artwork test_cells test_displays test_journal test_layers test_loudness
            test_loudness_strip test_panel test_raster test_reference test_text)
for sanitizer in address thread; do
    cmake -S . -B "build-$sanitizer" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
          -DTELLVANE_BENCHMARKS=OFF -DTELLVANE_SANITIZE=$sanitizer \
          -DTELLVANE_DATA_DIR="$PWD/build-$sanitizer/share/tellvane" > /dev/null
done
cmake --build build-address -j "$(nproc)" --target "${unit_tests[@]}"
cmake --build build-thread -j "$(nproc)" --target test_cells
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-address --output-on-failure -j "$jobs" -L unit
TELLVANE_TEST_COPIES=5000 ctest --test-dir build-thread --output-on-failure -R '^test_cells$'
# The live tests again with the program itself built with the sanitizers
# (the test binaries start the tellvane of their own build): every way a
# run starts, splices, restores and ends, under AddressSanitizer with
# UBSan; and the random endings, whose signal, JACK and main threads meet
# at every moment, under ThreadSanitizer. A report ends the program with
# an error, which the test sees as a wrong status or a message too many.
# The completion runs no program, and the installation test checks where
# files go (and its std::regex warns under the sanitizers): not here.
live_asan=(tellvane test_cli test_live test_ports test_signal test_routing test_endings
           test_ballistics test_feed test_overs)
cmake --build build-address -j "$(nproc)" --target "${live_asan[@]}"
cmake --build build-thread -j "$(nproc)" --target tellvane test_endings
# Two at a time, and without the two tests that count periods without an
# xrun: a sanitized process callback on a server without real-time
# scheduling is slow enough to miss periods on a loaded machine, and those
# tests say nothing about memory that the other runs do not.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    GTEST_FILTER='-Periods/TraceInTimeOrder.*:Ports.PassesAudioBitForBitInTheSamePeriodAndPausesWhileHeld' \
    ctest --test-dir build-address --output-on-failure -j 2 \
    -R "^($(IFS='|'; echo "${live_asan[*]:1}"))\$"
TSAN_OPTIONS=halt_on_error=1:exitcode=66:suppressions=$PWD/tests/tsan.supp TELLVANE_CYCLES=15 \
    ctest --test-dir build-thread --output-on-failure -R '^test_endings$'
bash scripts/package.sh
sh tests/isolated.sh bash scripts/package-check.sh
