#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. GUI tests
# need a display, so the test runs go under xvfb-run.
#
# The whole suite runs in one build under AddressSanitizer and
# UndefinedBehaviorSanitizer (build/test); every test program that starts
# threads runs once more in a ThreadSanitizer build (build/tsan); every
# libFuzzer target is built with clang (build/fuzz) and runs for 30 seconds
# (beside the ThreadSanitizer programs);
# every benchmark is compiled and linked (in build/test, not run: timings
# under a sanitizer say nothing), so none of them stops building unnoticed.
#
# So that a cold run fits CI's time on two cores, the sanitizer builds compile
# with clang, in unity batches with Ninja, and link with lld where those are
# installed (the AddressSanitizer programs position-dependent), each stage
# builds only what it runs, and the ThreadSanitizer, fuzz and benchmark builds
# run while the suite runs, at the lowest priority: they take the time the
# tests leave idle (waiting for a window, a child process, a sound) and give
# way to the tests otherwise. CTest runs each test program in a few shards
# (GoogleTest's own sharding), not one process per test: a sanitized program
# takes about a second to start, which a thousand separate test processes
# would each pay. The ThreadSanitizer programs run in parallel through CTest
# too. A line per stage says how long the run has taken so far.
#
#   PLINOVA_ASAN=0    the whole-suite build without sanitizers
#   PLINOVA_UNITY=0   one compiler run per source file
#   PLINOVA_BENCH=1   also builds the benchmarks for measuring: optimised,
#                     in build/bench
#   PLINOVA_FUZZ=0    leaves out the fuzz stage
#   PLINOVA_JOBS=N    parallel compiles and tests (default: every core)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/ensure-packages.sh
source scripts/build-common.sh
jobs="${PLINOVA_JOBS:-$(nproc)}"

# The test programs whose code runs on more than one thread run whole under
# ThreadSanitizer (the model's holds the logger's); of three more programs
# only the tests of a thread run there (a GoogleTest filter per area): the
# package worker's hand-over between its thread and the message thread and
# the package verifier's hashing thread; the ingest analysis scheduler's
# thread; the message-thread log's writer and watchdog threads, the memory QA
# monitor and the diagnostics export's thread.
tsan_areas=(engine residency model platform packages analysis diagnostics)
# Of the whole programs, the tests that work through long audio or large
# values on one thread only (decoders, the loudness meter, a Set row of 32 MiB,
# the walks and reads of damaged MP3 and raw AAC streams and of two-hour AAC
# files) are left out there: nothing in them for the thread sanitizer to
# watch, and minutes of its time on two cores; so is the ten-minute FLAC
# decoded beside a probe's walk, whose threads the same tests on a minute of
# audio show there. They run in the whole suite.
tsan_filters=(
    -DPLINOVA_TEST_FILTER_packages='PackageWorker*:PackageEntryHasher*'
    -DPLINOVA_TEST_FILTER_analysis='IngestAnalysisScheduler*'
    -DPLINOVA_TEST_FILTER_diagnostics='MainThreadDiagnostics*:MtSpanScope*:RuntimeMemoryCapture*:DiagnosticsExportRunner*'
    -DPLINOVA_TEST_FILTER_model='-SQLiteSetStoreTest.AValueTooLargeToSaveIsNamedWhenTheSetIsOpenedForWriting'
    -DPLINOVA_TEST_FILTER_engine='-FlacFileFramesTest.*:StreamedFlacTest.*:LoudnessMeter.*:Mp3ExactLengthTest.*:MultiChannelLagrangeResampler.*:Mp3DamagedFilesTest.*:MfAacReaderTest.*:ReadAnywhereTest.*:AacWalkTest.ARealTwoHourStreamCountsWholeAndTinyPacketsRunOutOfTheWork'
    -DPLINOVA_TEST_FILTER_platform='-DamagedAdtsTest.*'
    -DPLINOVA_TEST_FILTER_residency='-WholeDecodeLimit.ATwoHourFlacOfSilenceDecodesWithinTheBoundOrIsRefusedWithTheReason:CueDecoderTest.TruncatedFilesGiveWhatDecodes:FlacWalkReachTest.TenMinutesDecodedWholeBesideAProbeMidWayHaveAllTheirFrames'
)
tsan_programs=("${tsan_areas[@]/#/plinova_}")
tsan_programs=("${tsan_programs[@]/%/_tests}")
tsan_labels="^($(IFS='|'; echo "${tsan_areas[*]}"))\$"

plinova_export_sanitizer_options

# A line per stage with the time since the script started.
export plinova_started="${plinova_started:-$EPOCHSECONDS}"
stage() {
    local t=$((EPOCHSECONDS - plinova_started))
    echo "=== stage +$((t / 60))m$((t % 60))s ($(date +%T)): $*"
}
stage "packages checked"

main_sanitize="address,undefined"
if [[ "${PLINOVA_ASAN:-1}" == 0 ]]; then
    main_sanitize=""
fi
stage "build/test: configure, build the test programs and the program"
plinova_configure build/test RelWithDebInfo "${plinova_sanitizer_compilers[@]}" -DPLINOVA_SANITIZE="$main_sanitize" \
    -DPLINOVA_BUILD_BENCH=ON -DPLINOVA_TEST_PER_PROGRAM=ON
cmake --build build/test -j "$jobs" --target plinova_tests

# The builds the suite does not need, one after the other, the one needed
# first first. Their output goes to build/background.log.
background_builds() {
    set -euo pipefail
    # A new session is a scheduling group of its own where the kernel groups
    # tasks by session (autogroup): it would get as much of the processors as
    # the whole suite, whatever its processes' nice value. The group itself
    # then gets the lowest priority.
    if [[ -w /proc/self/autogroup ]]; then
        echo 19 >/proc/self/autogroup 2>/dev/null || true
    fi
    stage "background: build/tsan (the ThreadSanitizer programs)"
    plinova_configure build/tsan RelWithDebInfo "${plinova_sanitizer_compilers[@]}" -DPLINOVA_SANITIZE=thread -DPLINOVA_BUILD_BENCH=OFF \
        -DPLINOVA_TEST_PER_PROGRAM=ON "${tsan_filters[@]}" >>build/background.log 2>&1
    cmake --build build/tsan -j "$jobs" --target "${tsan_programs[@]}" >>build/background.log 2>&1
    if [[ "${PLINOVA_FUZZ:-1}" != 0 ]]; then
        stage "background: build/fuzz (the fuzz targets)"
        PLINOVA_JOBS="$jobs" ./scripts/build-fuzzer.sh >>build/background.log 2>&1
    fi
    stage "background: build/test benchmarks (compiled and linked, not run)"
    cmake --build build/test -j "$jobs" --target plinova_benchmarks >>build/background.log 2>&1
    if [[ "${PLINOVA_BENCH:-0}" == 1 ]]; then
        stage "background: build/bench (optimised benchmarks)"
        plinova_configure build/bench Release -DPLINOVA_SANITIZE= -DPLINOVA_BUILD_TESTS=OFF -DPLINOVA_BUILD_BENCH=ON >>build/background.log 2>&1
        cmake --build build/bench -j "$jobs" >>build/background.log 2>&1
    fi
    stage "background: builds done"
}
export -f background_builds stage plinova_configure
export plinova_generator plinova_unity jobs
: >build/background.log
# A session of its own, so that the whole build stops with the script.
# (Arrays do not pass through the environment: the new shell rebuilds them.)
background_script="$(declare -p tsan_filters tsan_programs plinova_sanitizer_compilers); background_builds"
nice -n 19 setsid bash -c "$background_script" &
background_pid=$!
stop_background() {
    kill -TERM -- "-$background_pid" 2>/dev/null || true
}
trap stop_background EXIT

# CTest, then, when a test failed, its failures once more at the end: the
# programs' own output (the audio back-ends' probing above all) can push
# them out of a log that is read from its two ends.
run_ctest() {
    local dir=$1
    shift
    if (cd "$dir" && "${plinova_xvfb[@]}" ctest --output-on-failure -j "$jobs" --timeout 900 "$@"); then
        return 0
    fi
    echo "=== what failed ($dir)"
    awk '/: Failure$/ { n = 12 } /^\[  FAILED  \]|^ERROR: |^SUMMARY: |^WARNING: ThreadSanitizer/ { print; n = 0; next } n > 0 { print; n-- }' \
        "$dir/Testing/Temporary/LastTest.log" | grep -v -e '^Cannot connect' -e 'Jack' -e 'jack server' | head -n 300
    return 1
}

stage "build/test: ctest (the whole suite)"
run_ctest build/test

stage "waiting for the background builds"
if ! wait "$background_pid"; then
    tail -n 80 build/background.log
    echo "a background build failed (build/background.log)"
    exit 1
fi
trap - EXIT

# Every fuzz target runs for its 30 seconds beside the ThreadSanitizer
# programs, at the lowest priority: a run is as long whatever else runs, so
# the two stages take the time of the longer one, not of both.
fuzz_pid=""
if [[ "${PLINOVA_FUZZ:-1}" != 0 ]]; then
    stage "fuzz: run every target (beside the ThreadSanitizer programs)"
    nice -n 19 env PLINOVA_JOBS="$jobs" ./scripts/run-fuzzers.sh >build/fuzz-run.log 2>&1 &
    fuzz_pid=$!
    trap 'kill -TERM "$fuzz_pid" 2>/dev/null || true' EXIT
fi

stage "build/tsan: ctest (the ThreadSanitizer programs)"
tsan_status=0
run_ctest build/tsan -L "$tsan_labels" || tsan_status=$?

if [[ -n "$fuzz_pid" ]]; then
    stage "waiting for the fuzz targets"
    fuzz_status=0
    wait "$fuzz_pid" || fuzz_status=$?
    trap - EXIT
    cat build/fuzz-run.log
    if [[ $fuzz_status != 0 ]]; then
        echo "a fuzz target failed (build/fuzz-run.log)"
        exit 1
    fi
fi
if [[ $tsan_status != 0 ]]; then
    exit "$tsan_status"
fi
stage "done"
