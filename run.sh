#!/usr/bin/env bash
# Installs what is missing, makes a release build and starts Plinova.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/ensure-packages.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPLINOVA_BUILD_TESTS=OFF -DPLINOVA_BUILD_BENCH=OFF
cmake --build build/release --target Plinova -j "$(nproc)"
exec ./build/release/Plinova "$@"
