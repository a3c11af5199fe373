#!/bin/sh
# Builds the libFuzzer targets (fuzz/) with clang, in their own build folder
# (build/fuzz), with address and undefined-behaviour checks. Run one
# afterwards from a copy of its seed corpus, e.g.:
#   cp -r fuzz/corpus/package_json /tmp/corpus
#   build/fuzz/fuzz/package_json_fuzzer -max_total_time=60 /tmp/corpus
# scripts/run-fuzzers.sh builds and runs them all for a while.
set -eu
cd "$(dirname "$0")/.."
generator="Unix Makefiles"
if command -v ninja >/dev/null; then
    generator="Ninja"
fi
cmake -G "$generator" -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPLINOVA_SANITIZE=address,undefined -DPLINOVA_BUILD_FUZZER=ON \
    -DPLINOVA_BUILD_TESTS=OFF -DPLINOVA_BUILD_BENCH=OFF -DPLINOVA_PCH=OFF
cmake --build build/fuzz -j "${PLINOVA_JOBS:-3}" --target plinova_fuzzers
