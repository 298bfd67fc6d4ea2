#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: against the
# libraries built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# against the Release libraries that users run (the optimiser removes code that
# the sanitized build keeps, so a fault can show in one build only).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Line tables only (-g1): enough for the sanitizers' stack traces, and a third
# less compilation than full debug information.
sanitized=build/test
echo "== Sanitized build ($sanitized)"
cmake -S . -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
      -DTORVO_SANITIZE=ON -DTORVO_TESTS=ON
cmake --build "$sanitized"
ctest --test-dir "$sanitized" --output-on-failure -j "$(nproc)"

# The same folder and options as ./setup.sh's build, with the tests: the
# libraries are compiled once for both.
release=build/release
echo "== Release build ($release)"
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVO_TESTS=ON
cmake --build "$release"
ctest --test-dir "$release" --output-on-failure -j "$(nproc)"
