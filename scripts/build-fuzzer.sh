#!/bin/sh
# Builds the libFuzzer target of the package archive reader with clang, in its
# own build folder (build/fuzz), with address and undefined-behaviour checks.
# Run it afterwards, from a copy of the seed corpus, as:
#   cp -r fuzz/corpus /tmp/corpus && build/fuzz/fuzz/package_archive_fuzzer -max_total_time=60 /tmp/corpus
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPLINOVA_SANITIZE=address,undefined -DPLINOVA_BUILD_FUZZER=ON \
    -DPLINOVA_BUILD_TESTS=OFF -DPLINOVA_BUILD_BENCH=OFF
cmake --build build/fuzz -j3 --target package_archive_fuzzer
