#!/usr/bin/env bash
# Installs what is missing, builds Tessaloom and runs every test: core, GUI (offscreen) and the
# end-to-end tests, which start their own private JACK server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh

build=${TESSALOOM_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 300 -j2

# The tests that run threads once more, under ThreadSanitizer.
cmake -S . -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALOOM_TSAN=ON \
    -DTESSALOOM_BUILD_BENCH=OFF
cmake --build "$build-tsan" --target midi_tests library_transfer_tests
ctest --test-dir "$build-tsan" --output-on-failure --timeout 300 -j2 -L threads
