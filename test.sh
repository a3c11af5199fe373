#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. GUI tests
# need a display, so the test runs go under xvfb-run.
#
# The whole suite runs in one build under AddressSanitizer and
# UndefinedBehaviorSanitizer (build/test); every test program that starts
# threads runs once more in a ThreadSanitizer build (build/tsan). Both compile
# in unity batches with Ninja and link with lld where those are installed, so
# a cold run fits CI's time on two cores. CTest runs each test program in a
# few shards (GoogleTest's own sharding), not one process per test: a
# sanitized program takes about a second to start, which a thousand separate
# test processes would each pay.
#
#   PLINOVA_ASAN=0    the whole-suite build without sanitizers
#   PLINOVA_UNITY=0   one compiler run per source file
#   PLINOVA_BENCH=1   also builds the benchmarks, optimised, in build/bench
#   PLINOVA_FUZZ=0    leaves out the fuzz stage (every libFuzzer target built
#                     with clang in build/fuzz and run for 30 seconds)
#   PLINOVA_JOBS=N    parallel compiles and tests (default: every core)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/ensure-packages.sh
source scripts/build-common.sh
jobs="${PLINOVA_JOBS:-$(nproc)}"

# The test programs whose code runs on more than one thread (the model's holds
# the logger's), the package worker's hand-over between its thread and the
# message thread, and the package verifier's hashing thread.
threaded_tests=(plinova_engine_tests plinova_residency_tests plinova_model_tests plinova_platform_tests)
packages_worker_filter='PackageWorker*:PackageEntryHasher*'
# The ingest analysis scheduler's thread.
analysis_scheduler_filter='IngestAnalysisScheduler*'
# The message-thread log's writer and watchdog threads, the memory QA monitor
# and the diagnostics export's thread.
diagnostics_thread_filter='MainThreadDiagnostics*:MtSpanScope*:RuntimeMemoryCapture*:DiagnosticsExportRunner*'

plinova_export_sanitizer_options

# A line per stage with the time since the script started, so a slow run shows
# where its time went.
stage() { echo "=== stage +$((SECONDS / 60))m$((SECONDS % 60))s ($(date +%T)): $*"; }
stage "packages checked"

main_sanitize="address,undefined"
if [[ "${PLINOVA_ASAN:-1}" == 0 ]]; then
    main_sanitize=""
fi
stage "build/test: configure and build"
plinova_configure build/test RelWithDebInfo -DPLINOVA_SANITIZE="$main_sanitize" -DPLINOVA_BUILD_BENCH=OFF -DPLINOVA_TEST_PER_PROGRAM=ON
cmake --build build/test -j "$jobs"

stage "build/tsan: configure and build"
plinova_configure build/tsan RelWithDebInfo -DPLINOVA_SANITIZE=thread -DPLINOVA_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target "${threaded_tests[@]}" plinova_packages_tests plinova_analysis_tests plinova_diagnostics_tests

if [[ "${PLINOVA_BENCH:-0}" == 1 ]]; then
    stage "build/bench: configure and build"
    plinova_configure build/bench Release -DPLINOVA_SANITIZE= -DPLINOVA_BUILD_TESTS=OFF -DPLINOVA_BUILD_BENCH=ON
    cmake --build build/bench -j "$jobs"
fi

stage "build/test: ctest"
(cd build/test && "${plinova_xvfb[@]}" ctest --output-on-failure -j "$jobs" --timeout 900)

stage "build/tsan: test programs"
for program in "${threaded_tests[@]}"; do
    echo "ThreadSanitizer: $program"
    (cd build/tsan/tests && "${plinova_xvfb[@]}" "./$program" --gtest_brief=1)
done
echo "ThreadSanitizer: plinova_packages_tests ($packages_worker_filter)"
(cd build/tsan/tests && ./plinova_packages_tests --gtest_brief=1 --gtest_filter="$packages_worker_filter")
echo "ThreadSanitizer: plinova_analysis_tests ($analysis_scheduler_filter)"
(cd build/tsan/tests && ./plinova_analysis_tests --gtest_brief=1 --gtest_filter="$analysis_scheduler_filter")
echo "ThreadSanitizer: plinova_diagnostics_tests ($diagnostics_thread_filter)"
(cd build/tsan/tests && "${plinova_xvfb[@]}" ./plinova_diagnostics_tests --gtest_brief=1 --gtest_filter="$diagnostics_thread_filter")

if [[ "${PLINOVA_FUZZ:-1}" != 0 ]]; then
    stage "fuzz: build and run"
    PLINOVA_JOBS="$jobs" ./scripts/run-fuzzers.sh
fi
stage "done"
