#!/usr/bin/env bash
# Runs every fuzz harness of a KW_FUZZ build: first its committed seeds (the
# regression set), then new inputs for a fixed time. Fails when any harness
# crashes, leaks, times out or breaks an invariant. Grown corpora, logs and
# crash inputs stay under <build-dir>/fuzz-runs/.
#   tests/fuzz/run_fuzzers.sh <build-dir> [seconds-each] [parallel-jobs]
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-15}
jobs=${3:-$(nproc)}
src=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz-runs
mkdir -p "$work/artifacts"

run_one() {
    local name=$1 log=$work/$1.log corpus=$work/corpus/$1
    mkdir -p "$corpus"
    "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" \
        "$corpus" "$src/corpus/$name" >"$log" 2>&1
    local rc=$?
    local runs rate
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    if [ $rc -ne 0 ]; then
        echo "fuzz_$name: FAILED (exit $rc, log $log)"
        grep -v '^"' "$log" | tail -n 40
        return 1
    fi
    printf 'fuzz_%-10s ok  %10s runs  %7s/s\n' "$name" "${runs:-?}" "${rate:-?}"
}
export -f run_one
export build seconds src work

names=()
for f in "$src"/fuzz_*.cpp; do
    n=$(basename "$f" .cpp)
    names+=("${n#fuzz_}")
done
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
