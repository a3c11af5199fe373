#!/usr/bin/env bash
# Runs the whole CTest suite of build/test several times in a row on a busy
# machine: one CPU burner per core keeps every core busy, and CTest runs twice
# as many tests at once as there are cores. The operator scenarios run inside
# each round (the "scenarios" test) at PLINOVA_SCENARIO_PACE=1. A test that
# waits for the program's state rather than the clock passes here as it does
# on an idle machine.
#
#   scripts/test-under-load.sh [ROUNDS]     (default 3)
#
# build/test is built first (configure it with ./test.sh once). Each round's
# output goes to build/test/under-load/round-N.log; the script ends with a
# line per round and fails when any round failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/build-common.sh

rounds="${1:-3}"
cores="$(nproc)"
jobs=$((2 * cores))
out="build/test/under-load"

[[ -f build/test/CMakeCache.txt ]] || { echo "build/test is not configured: run ./test.sh once" >&2; exit 2; }
cmake --build build/test -j "$cores" || exit 2
mkdir -p "$out"
plinova_export_sanitizer_options
export PLINOVA_SCENARIO_PACE=1

burners=()
stop_burners() {
    for pid in "${burners[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${burners[@]}"; do
        wait "$pid" 2>/dev/null
    done
    burners=()
}
trap stop_burners EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 "$cores"); do
    yes >/dev/null &
    burners+=($!)
done
echo "$(date +%T) ${#burners[@]} CPU burners on $cores cores; $rounds rounds of ctest -j $jobs"

summary=()
failed=0
for round in $(seq 1 "$rounds"); do
    log="$out/round-$round.log"
    started=$(date +%s)
    echo "$(date +%T) round $round (log: $log)"
    (cd build/test && "${plinova_xvfb[@]}" ctest --output-on-failure -j "$jobs" --timeout 1800) >"$log" 2>&1
    status=$?
    took=$(($(date +%s) - started))
    result=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n1)
    if ((status != 0)); then
        failed=1
        result="$result; failed: $(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+[0-9]+ - //' | tr '\n' ' ')"
    fi
    summary+=("round $round: ${result:-no summary (status $status)} in ${took}s")
    echo "$(date +%T) ${summary[-1]}"
    grep -hE '^\[[0-9a-z-]+\] (FAILED|PASSED)' "$log" | sed 's/^/    /'
done

stop_burners
echo "--- under load (${cores} burners, ctest -j ${jobs}, load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${summary[@]}"
exit "$failed"
