#!/usr/bin/env bash
# Runs the app test program of build/test whole, three copies at once, each
# pinned to two cores of its own beside `stress-ng --cpu 2` on the same two
# cores, for several rounds. A test that waits for the program's state rather
# than the clock passes here as it does on an idle machine.
#
#   scripts/app-tests-under-load.sh [ROUNDS]     (default 5)
#
# Needs six cores; it takes the first six it may run on (run it under
# `taskset -c 2-7` to keep cores 0 and 1 for other work). Each copy's output goes to
# build/test/app-under-load/round-N-copy-M.log; a line per round, and the
# script fails when any copy of any round failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/build-common.sh

rounds="${1:-5}"
program="build/test/tests/plinova_app_tests"
out="build/test/app-under-load"
# The cores this script may run on, one by one ("0-2,5" is 0 1 2 5).
allowed=()
IFS=, read -ra ranges < <(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
for range in "${ranges[@]}"; do
    allowed+=($(seq "${range%-*}" "${range#*-}"))
done
((${#allowed[@]} >= 6)) || { echo "needs six cores, it may run on ${#allowed[@]}" >&2; exit 2; }
[[ -f build/test/CMakeCache.txt ]] || { echo "build/test is not configured: run ./test.sh once" >&2; exit 2; }
cmake --build build/test -j "$(nproc)" --target plinova_app_tests || exit 2
command -v stress-ng >/dev/null || { echo "stress-ng is not installed" >&2; exit 2; }
mkdir -p "$out"
plinova_export_sanitizer_options

pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill -- "-$pid" 2>/dev/null
    done
    pids=()
}
trap stop_all EXIT
trap 'exit 130' INT TERM

failed=0
for round in $(seq 1 "$rounds"); do
    started=$(date +%s)
    pids=()
    for copy in 0 1 2; do
        cores="${allowed[2 * copy]},${allowed[2 * copy + 1]}"
        log="$out/round-$round-copy-$copy.log"
        # A process group per copy: its burner ends with it.
        setsid bash -c "
            taskset -c $cores stress-ng --cpu 2 --timeout 0 >/dev/null 2>&1 &
            burner=\$!
            taskset -c $cores ${plinova_xvfb[*]@Q} $program >$log 2>&1
            status=\$?
            kill \$burner; wait \$burner 2>/dev/null
            exit \$status" &
        pids+=($!)
    done
    results=""
    for copy in 0 1 2; do
        wait "${pids[$copy]}"
        status=$?
        log="$out/round-$round-copy-$copy.log"
        if ((status == 0)); then
            results+=" copy $copy: $(grep -E '^\[  PASSED  \]' "$log" | tail -n1)"
        else
            failed=1
            results+=" copy $copy: FAILED (status $status) $(grep -E '^\[  FAILED  \] [A-Za-z]' "$log" | sed -E 's/^\[  FAILED  \] //; s/ \(.*//' | sort -u | tr '\n' ' ')"
        fi
    done
    pids=()
    echo "$(date +%T) round $round, $(($(date +%s) - started)) s:$results"
done
exit "$failed"
