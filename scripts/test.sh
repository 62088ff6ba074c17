#!/usr/bin/env bash
# Installs what is missing, builds Tessaloom and runs every test: core, GUI (offscreen) and the
# end-to-end tests, which start their own private JACK server.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step says how long it took, and the whole run its total, so a slow step shows in the log.
run_start=$SECONDS
step_start=$SECONDS
step() {
    local now=$SECONDS
    [ -z "${step_name:-}" ] || printf '== %s: %d s\n' "$step_name" $((now - step_start))
    step_name=$1
    step_start=$now
    [ -z "$step_name" ] || printf '== %s\n' "$step_name"
}
trap 'step ""; printf "== total: %d s\n" $((SECONDS - run_start))' EXIT

step "set-up"
bash scripts/setup-debian.sh

# ccache keeps compiled objects between runs (and between the build trees below): a run after a
# small change rebuilds little.
source scripts/ccache-env.sh

step "build"
build=${TESSALOOM_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALOOM_WERROR=ON "${launcher[@]}"
cmake --build "$build"
# A JACK server that died (a test that crashed) leaves its socket and semaphores in /dev/shm. Only
# those of the end-to-end tests' own servers ("tessaloom-e2e-...") are removed, and only when that
# server does not answer; JACK's registry and anything of a user's servers are never touched (the
# next test server of the same name takes back its registry entry itself).
for socket in /dev/shm/jack_tessaloom-e2e-*; do
    [ -S "$socket" ] || continue
    name=${socket#/dev/shm/jack_}
    name=${name%_*_*}
    if ! jack_wait -s "$name" -c 2>/dev/null | grep -qx running; then
        rm -f "$socket" /dev/shm/jack_sem.*_"$name"_*
    fi
done

step "tests"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 300 -j2

step "install check"
# What `cmake --install` and the Debian package give a user, checked from the installed files.
bash scripts/check-install.sh "$build"

step "ThreadSanitizer"
# Every test program that starts a thread (label "threads": the core MIDI, transfer and audition
# tests, the window tests, the command-line tool's tests) once more, under ThreadSanitizer. Only
# those programs and what they run are built.
cmake -S . -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALOOM_SANITIZE=thread -DTESSALOOM_WERROR=ON \
    -DTESSALOOM_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build "$build-tsan" --target midi_tests transfer_tests audition_tests app_tests \
    library_cli_tests audition_cli_tests
ctest --test-dir "$build-tsan" --output-on-failure --timeout 300 -j2 -L threads

step "AddressSanitizer and UndefinedBehaviorSanitizer"
# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer (clang), with
# the fuzz targets' short regression runs.
bash scripts/test-sanitizers.sh "$build-asan"
