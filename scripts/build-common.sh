# What run.sh, test.sh and scripts/test-under-load.sh share (sourced, not run).
#
# Every build compiles like the test build: Ninja when it is installed, the
# area libraries and test programs in unity batches (PLINOVA_UNITY=0 for one
# compiler run per file) and lld as the linker where it is installed (the
# CMake files pick it up), so a first build stays short on two cores.

plinova_generator="Unix Makefiles"
if command -v ninja >/dev/null; then
    plinova_generator="Ninja"
fi
plinova_unity=ON
if [[ "${PLINOVA_UNITY:-1}" == 0 ]]; then
    plinova_unity=OFF
fi

# The sanitizer builds compile with clang where it is installed: with the
# sanitizers on it compiles this code in about half the time GCC takes, and
# its programs start and run the tests faster too. The program run.sh builds
# for use compiles with the system's default compiler.
plinova_sanitizer_compilers=()
if command -v clang >/dev/null && command -v clang++ >/dev/null; then
    plinova_sanitizer_compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

# Configures a build folder: plinova_configure DIR BUILD_TYPE [CMAKE ARGS...].
# A folder made earlier with another generator or compiler starts its
# configuration afresh.
plinova_configure() {
    local dir="$1" type="$2"
    shift 2
    local compiler="" arg
    for arg in "$@"; do
        [[ "$arg" == -DCMAKE_CXX_COMPILER=* ]] && compiler="${arg#-DCMAKE_CXX_COMPILER=}"
    done
    if [[ -f "$dir/CMakeCache.txt" ]]; then
        local cached
        cached="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")"
        if ! grep -qx "CMAKE_GENERATOR:INTERNAL=$plinova_generator" "$dir/CMakeCache.txt" \
            || [[ -n "$compiler" && "$(basename "$cached")" != "$compiler" ]]; then
            rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
        fi
    fi
    cmake -G "$plinova_generator" -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DPLINOVA_UNITY="$plinova_unity" "$@"
}

# The sanitizers' options for the test runs: leaks count, the suppressions of
# scripts/sanitizer, and undefined behaviour stops the program.
plinova_export_sanitizer_options() {
    local root
    root="$(pwd)"
    export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$root/scripts/sanitizer/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/sanitizer/tsan.supp"
}

# xvfb-run for the GUI tests. -noreset: the server must not restart when its
# last client leaves, or a test starting at that moment loses its display.
plinova_xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")
