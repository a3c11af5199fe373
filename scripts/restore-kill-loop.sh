#!/usr/bin/env bash
# Kills a backup restore (SIGKILL) at every step of its apply, in place, in the
# relaunch route's preparation and in the restore a start applies, and starts
# the real program on the profile after each kill: each ends wholly as before
# or wholly restored, with nothing moved aside left and no failure reported.
# Slow (two program starts per step); the test suite kills at a few steps only.
#   scripts/restore-kill-loop.sh [build folder, default build/test]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build/test}"
cmake --build "$build" -j3 --target plinova_app_tests
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizer/lsan.supp:print_suppressions=0"
export PLINOVA_RESTORE_KILL_EVERY_STEP=1
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    "$build/tests/plinova_app_tests" --gtest_filter='BackupRestoreKill.*' 2>&1 \
    | grep -E '^\[kill-loop\]|^\[ *(OK|FAILED|PASSED|RUN) *\]|Failure|Expected|Which is|killed at step'
