#!/usr/bin/env bash
# A short fuzzing run as a regression check: every seed of CORPUS once, then SECONDS of new
# inputs. New inputs go to a scratch directory, never into the repository's corpus; a crash leaves
# its input in the build tree (crash-*, timeout-*, leak-*) and fails the run.
#   run_fuzzer.sh FUZZER CORPUS [SECONDS [MAX_LEN]]
set -euo pipefail
fuzzer=$1
corpus=$2
seconds=${3:-10}
max_len=${4:-40000}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -max_len="$max_len" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$PWD/$(basename "$fuzzer")-" "$scratch" "$corpus"
