#!/usr/bin/env bash
# Runs one libFuzzer program for a bounded time over its committed seeds, growing a corpus of its
# own in the build folder (the committed seeds are only read), and prints how many inputs it ran.
# Any crash, sanitizer report, leak, timeout or memory blow-up fails the run; the input that did
# it is kept in WORKDIR as crash-*, leak-*, timeout-* or oom-*.
#
#   run-fuzzer.sh FUZZER SEEDS WORKDIR SECONDS
set -euo pipefail

if (($# != 4)); then
    echo "usage: run-fuzzer.sh FUZZER SEEDS WORKDIR SECONDS" >&2
    exit 2
fi
fuzzer=$1 seeds=$2 work=$3 seconds=$4
name=$(basename "$fuzzer")

mkdir -p "$work/corpus"
log="$work/last-run.log"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$log" 2>&1 ||
    status=$?

execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
corpus=$(find "$work/corpus" -type f | wc -l)
if ((status != 0)); then
    # The report and the input that caused it.
    grep -E -A40 '^==[0-9]+==ERROR|runtime error|^medium_fuzzer:|^table fuzzer:|ALARM|out-of-memory|deadly signal' \
        "$log" | head -80 >&2 || tail -60 "$log" >&2
    ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null >&2 || true
    echo "$name: FAILED after ${execs:-?} executions (exit $status); full log: $log" |
        tee "$work/summary.txt" >&2
    exit 1
fi
echo "$name: ${execs:-0} executions in ${seconds} s, corpus of $corpus inputs, nothing found" |
    tee "$work/summary.txt"
