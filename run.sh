#!/usr/bin/env bash
# Installs what is missing, makes a release build and starts Plinova. The
# build compiles like the test build (Ninja, unity batches, lld where they are
# installed; see scripts/build-common.sh), so a first build stays short.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/ensure-packages.sh
source scripts/build-common.sh
plinova_configure build/release Release -DPLINOVA_BUILD_TESTS=OFF -DPLINOVA_BUILD_BENCH=OFF
cmake --build build/release --target Plinova -j "$(nproc)"
exec ./build/release/Plinova "$@"
