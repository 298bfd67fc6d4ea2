#!/usr/bin/env bash
# Builds the reader's fuzz target with clang (libFuzzer, ASan, UBSan) into
# build/fuzz/oaRead_fuzz. Not part of the test run. The base library comes
# from a plain build in build/fuzz-kiv (only its case folding is used).
#   fuzz/build.sh && build/fuzz/oaRead_fuzz -max_total_time=900 <corpus dir>
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/fuzz-kiv -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVO_TESTS=OFF > /dev/null
cmake --build build/fuzz-kiv --target kiv
mkdir -p build/fuzz
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -Ilibtessera -Ilibkiv fuzz/oaRead_fuzz.cpp libtessera/*.cpp \
        -Lbuild/fuzz-kiv/lib -Wl,-rpath,"$PWD/build/fuzz-kiv/lib" -lkiv -lz -o build/fuzz/oaRead_fuzz
echo "built build/fuzz/oaRead_fuzz"
