#!/usr/bin/env bash
# Runs every operator scenario in turn against the built program:
#   tests/scenarios/run-all.sh [path/to/Plinova]
# Each scenario starts its own X server and HOME; a failure names its step and
# keeps its run folder (screenshots, logs, the program's files).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ $# -ge 1 ]]; then
    export PLINOVA_BINARY="$1"
fi
failed=()
for scenario in "$here"/[0-9][0-9]-*.sh; do
    name=$(basename "$scenario" .sh)
    echo "=== $name"
    if ! bash "$scenario"; then
        failed+=("$name")
    fi
done
if ((${#failed[@]} > 0)); then
    echo "scenarios failed: ${failed[*]}"
    exit 1
fi
echo "all scenarios passed"
