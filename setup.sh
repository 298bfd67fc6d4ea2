#!/usr/bin/env bash
# Installs what is missing, builds every deliverable in Release (with the
# benchmarks) and runs the main job on the bundled example.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVO_TESTS=OFF -DTORVO_BENCH=ON
cmake --build "$build"

scripts/main-job.sh "$build"
