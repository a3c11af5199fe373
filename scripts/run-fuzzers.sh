#!/usr/bin/env bash
# Builds every libFuzzer target (scripts/build-fuzzer.sh) and runs each from a
# copy of its seed corpus in fuzz/corpus/<name>/, PLINOVA_FUZZ_SECONDS seconds
# apiece (default 30), PLINOVA_JOBS at a time. A finding stops the run with
# the fuzzer's report; the input that caused it is kept in build/fuzz/findings/.
# Each run has a temp folder of its own (TMPDIR), removed after it, so the
# scratch a target leaves when it stops on a finding or a time-out goes too.
#   PLINOVA_FUZZ_ONLY="a b"   run only these targets (names without _fuzzer)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="${PLINOVA_JOBS:-$(nproc)}"
seconds="${PLINOVA_FUZZ_SECONDS:-30}"
PLINOVA_JOBS="$jobs" ./scripts/build-fuzzer.sh

names=(${PLINOVA_FUZZ_ONLY:-$(cd fuzz/corpus && ls)})
mkdir -p build/fuzz/findings
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run_one() {
    local name="$1" seconds="$2" work="$3"
    mkdir -p "$work/$name" "$work/$name.tmp"
    cp fuzz/corpus/"$name"/* "$work/$name"/
    local status=0
    TMPDIR="$work/$name.tmp" build/fuzz/fuzz/"$name"_fuzzer -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix=build/fuzz/findings/"$name"- -print_final_stats=1 "$work/$name" >"$work/$name.log" 2>&1 || status=$?
    rm -rf "$work/$name.tmp"
    if [[ $status == 0 ]]; then
        echo "fuzz $name: clean for ${seconds}s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$') runs)"
    else
        tail -n 60 "$work/$name.log"
        echo "fuzz $name: FAILED"
        return 1
    fi
}
export -f run_one
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$work"
