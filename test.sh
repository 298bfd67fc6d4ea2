#!/usr/bin/env bash
# Installs what is missing, builds the libraries optimised (-O2) with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
#
# Optimised, not Debug: the optimiser removes code that an unoptimised build
# keeps (it dropped a destructor's stores once), so the tests run the
# libraries as the optimiser makes them, with the sanitizers watching. At -O2
# rather than the Release -O3: the same dead-store and lifetime reasoning, and
# about 40 % less compilation of the instrumented libraries, most of a clean
# run on two cores.
#
# AddressSanitizer keeps 32 MB of freed memory in quarantine instead of 256 MB
# and 8 frames of each allocation's stack instead of 30: the routers' whole-run
# tests allocate and free large blocks all the time, and the larger settings
# cost about a sixth of their time in page mapping and stack unwinding. A use after
# free is still caught while the block is in quarantine.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DTORVO_SANITIZE=ON -DTORVO_TESTS=ON
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:quarantine_size_mb=32:malloc_context_size=8}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
