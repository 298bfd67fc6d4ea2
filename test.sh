#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
#
# Release, not Debug: the optimiser removes code that an unoptimised build
# keeps (it dropped a destructor's stores once), so the tests run the
# libraries as users get them, with the sanitizers watching.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVO_SANITIZE=ON -DTORVO_TESTS=ON
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
