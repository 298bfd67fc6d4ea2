#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan, every library instrumented)
# into build/fuzz/bin. Not part of the test run.
#   fuzz/build.sh [target...]      e.g. fuzz/build.sh oaRead_fuzz oaRead_seeds
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DTORVO_FUZZ=ON -DTORVO_TESTS=OFF > /dev/null
if [ $# -gt 0 ]; then
  cmake --build build/fuzz --target "$@"
else
  cmake --build build/fuzz
fi
