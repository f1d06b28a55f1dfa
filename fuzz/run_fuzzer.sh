#!/usr/bin/env bash
# Runs one libFuzzer target on its seed corpus for a bounded time.
#   run_fuzzer.sh FUZZER SEED_CORPUS WORK_DIR SECONDS
# BLOCKPAGE_FUZZ_SECONDS, when set, replaces SECONDS. New inputs go to WORK_DIR/corpus (the seeds stay as they are),
# crashes to WORK_DIR/artifacts. The exit status is the fuzzer's: non-zero when it found a failure.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=${BLOCKPAGE_FUZZ_SECONDS:-$4}
mkdir -p "$work/corpus" "$work/artifacts"
status=0
"$fuzzer" -seed=1 -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" || status=$?
if [[ $status -ne 0 ]]; then
    echo "run_fuzzer: $(basename "$fuzzer") failed (status $status); inputs in $work/artifacts" >&2
fi
exit "$status"
