#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. GUI tests
# need a display, so the test runs go under xvfb-run. The real-time engine's
# tests and the package worker's tests also run once more in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/ensure-packages.sh
jobs="$(nproc)"
# -noreset: the server must not restart when its last client leaves, or a test
# starting at that moment loses its display connection.
xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j "$jobs"

# The engine and its device layer under ThreadSanitizer.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINOVA_SANITIZE=thread -DPLINOVA_BUILD_BENCH=OFF
cmake --build build/tsan --target plinova_engine_tests -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "${xvfb[@]}" ./build/tsan/tests/plinova_engine_tests --gtest_brief=1

# The package worker's hand-over between its thread and the message thread.
cmake --build build/tsan --target plinova_packages_tests -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./build/tsan/tests/plinova_packages_tests --gtest_brief=1 --gtest_filter='PackageWorker*'

cd build/test
"${xvfb[@]}" ctest --output-on-failure -j "$jobs" --timeout 600
