#!/usr/bin/env bash
# The whole test suite once more, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, together with the fuzz targets of fuzz/: they share the build's
# objects, and their short regression runs (label "fuzz") are part of the suite here.
#   scripts/test-sanitizers.sh [BUILD_DIR]        (default build-asan)
# Expects what scripts/setup-debian.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-asan}
source scripts/ccache-env.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DTESSALOOM_SANITIZE=address,undefined -DTESSALOOM_FUZZ=ON -DTESSALOOM_BUILD_BENCH=OFF \
    -DTESSALOOM_WERROR=ON
cmake --build "$build"

# Findings end the test that meets them, with a symbolised stack. Leaks of the system's libraries
# that the program cannot free are listed in tests/lsan.supp.
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 300 -j2
