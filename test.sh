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
jobs="${PLINOVA_JOBS:-$(nproc)}"
# -noreset: the server must not restart when its last client leaves, or a test
# starting at that moment loses its display connection.
xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")

generator="Unix Makefiles"
if command -v ninja >/dev/null; then
    generator="Ninja"
fi
unity=ON
if [[ "${PLINOVA_UNITY:-1}" == 0 ]]; then
    unity=OFF
fi

# Configures a build folder with the generator chosen above; a folder made
# earlier with another generator starts its configuration afresh.
configure() {
    local dir="$1"
    shift
    if [[ -f "$dir/CMakeCache.txt" ]] && ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$dir/CMakeCache.txt"; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    cmake -G "$generator" -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINOVA_UNITY="$unity" "$@"
}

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

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitizer/tsan.supp"

main_sanitize="address,undefined"
if [[ "${PLINOVA_ASAN:-1}" == 0 ]]; then
    main_sanitize=""
fi
configure build/test -DPLINOVA_SANITIZE="$main_sanitize" -DPLINOVA_BUILD_BENCH=OFF -DPLINOVA_TEST_PER_PROGRAM=ON
cmake --build build/test -j "$jobs"

configure build/tsan -DPLINOVA_SANITIZE=thread -DPLINOVA_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target "${threaded_tests[@]}" plinova_packages_tests plinova_analysis_tests plinova_diagnostics_tests

if [[ "${PLINOVA_BENCH:-0}" == 1 ]]; then
    configure build/bench -DCMAKE_BUILD_TYPE=Release -DPLINOVA_SANITIZE= -DPLINOVA_BUILD_TESTS=OFF -DPLINOVA_BUILD_BENCH=ON
    cmake --build build/bench -j "$jobs"
fi

(cd build/test && "${xvfb[@]}" ctest --output-on-failure -j "$jobs" --timeout 900)

for program in "${threaded_tests[@]}"; do
    echo "ThreadSanitizer: $program"
    (cd build/tsan/tests && "${xvfb[@]}" "./$program" --gtest_brief=1)
done
echo "ThreadSanitizer: plinova_packages_tests ($packages_worker_filter)"
(cd build/tsan/tests && ./plinova_packages_tests --gtest_brief=1 --gtest_filter="$packages_worker_filter")
echo "ThreadSanitizer: plinova_analysis_tests ($analysis_scheduler_filter)"
(cd build/tsan/tests && ./plinova_analysis_tests --gtest_brief=1 --gtest_filter="$analysis_scheduler_filter")
echo "ThreadSanitizer: plinova_diagnostics_tests ($diagnostics_thread_filter)"
(cd build/tsan/tests && "${xvfb[@]}" ./plinova_diagnostics_tests --gtest_brief=1 --gtest_filter="$diagnostics_thread_filter")

if [[ "${PLINOVA_FUZZ:-1}" != 0 ]]; then
    PLINOVA_JOBS="$jobs" ./scripts/run-fuzzers.sh
fi
