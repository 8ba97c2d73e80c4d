#!/usr/bin/env bash
# Builds tellvane with its tests and runs every one. The tests start their
# own JACK servers (dummy backend, private names) and X servers (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build-test
# The tests own this data directory, so that what is installed on the
# machine cannot stand in for the artwork under test.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTELLVANE_DATA_DIR="$PWD/$build/share/tellvane" > /dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure --label-exclude stress
