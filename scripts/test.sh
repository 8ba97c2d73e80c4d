#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds tellvane with its tests and runs every one, side by side; then
# builds the Debian package, checks it with lintian, and (as root) installs,
# runs and purges it. The tests start their own JACK servers (dummy backend,
# private names), PipeWire daemons and X servers (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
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
bash scripts/package.sh
sh tests/isolated.sh bash scripts/package-check.sh
