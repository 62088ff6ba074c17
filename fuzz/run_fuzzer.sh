#!/usr/bin/env bash
# Runs one fuzz target.
#
#   fuzz/run_fuzzer.sh TARGET SECONDS
#       A long run of TARGET (dump_file_fuzzer, settings_file_fuzzer, instrument_fuzzer,
#       receive_fuzzer, custom_motif_fuzzer) for SECONDS on one core, built in build-asan (or in
#       $TESSALOOM_FUZZ_BUILD). Its corpus grows in BUILD/fuzz-corpus/TARGET, seeded from
#       fuzz/corpus/TARGET; the seeds stay as they are. The last lines give the inputs per second.
#
#   run_fuzzer.sh FUZZER CORPUS [SECONDS [MAX_LEN]]
#       The regression run of the tests: every seed of CORPUS once, then SECONDS of new inputs.
#       New inputs go to a scratch directory, never into the repository's corpus.
#
# A crash leaves its input in the working directory (crash-*, timeout-*, leak-*) and fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

max_len_of() {
    case $1 in
    dump_file_fuzzer | instrument_fuzzer) echo 40000 ;;
    custom_motif_fuzzer) echo 70000 ;;
    settings_file_fuzzer) echo 8192 ;;
    receive_fuzzer) echo 20000 ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
    esac
}

if [[ $# -eq 2 && $1 != */* ]]; then
    target=$1
    seconds=$2
    max_len=$(max_len_of "$target")
    build=${TESSALOOM_FUZZ_BUILD:-$here/../build-asan}
    fuzzer=$build/fuzz/$target
    if [[ ! -x $fuzzer ]]; then
        echo "$fuzzer is not built; see fuzz/README.md" >&2
        exit 2
    fi
    corpus=$build/fuzz-corpus/$target
    mkdir -p "$corpus"
    exec "$fuzzer" -max_len="$max_len" -max_total_time="$seconds" -timeout=25 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$PWD/$target-" \
        "$corpus" "$here/corpus/$target"
fi

fuzzer=$1
corpus=$2
seconds=${3:-10}
max_len=${4:-40000}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -max_len="$max_len" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$PWD/$(basename "$fuzzer")-" "$scratch" "$corpus"
