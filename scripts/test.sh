#!/usr/bin/env bash
# Installs what is missing, builds Tessaloom and runs every test: core, GUI (offscreen) and the
# end-to-end tests, which start their own private JACK server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh

build=${TESSALOOM_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
# JACK keeps a registry of its servers in /dev/shm. Only a server of the same name reclaims the
# entry of one that died (a test that crashed), and with eight entries taken JACK refuses to start
# another. The end-to-end tests name their servers afresh each time, so clear what dead servers
# left behind, but only while no JACK server runs at all.
if [ -z "$(ps -C jackd,jackdbus -o stat= | grep -v '^Z' || true)" ]; then
    rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_db-* /dev/shm/jack_sem.* \
        /dev/shm/jack_tessaloom-e2e-* \
        2>/dev/null || true
fi

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 300 -j2

# What `cmake --install` and the Debian package give a user, checked from the installed files.
bash scripts/check-install.sh "$build"

# The tests that run threads once more, under ThreadSanitizer.
cmake -S . -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALOOM_TSAN=ON \
    -DTESSALOOM_BUILD_BENCH=OFF
cmake --build "$build-tsan" --target midi_tests library_transfer_tests
ctest --test-dir "$build-tsan" --output-on-failure --timeout 300 -j2 -L threads
