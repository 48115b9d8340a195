#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: once as built, once under
# AddressSanitizer (leak detection on) and UndefinedBehaviorSanitizer, then each fuzz target
# briefly when clang's libFuzzer is there.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
fuzz_seconds=${GANTRY_FUZZ_SECONDS:-15}

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGANTRY_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGANTRY_SANITIZE=ON -DGANTRY_BENCH=OFF \
    -DGANTRY_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j "$jobs" --output-on-failure

if command -v clang++ >/dev/null 2>&1 && echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long){return 0;}' \
    | clang++ -x c++ -fsanitize=fuzzer - -o /tmp/gantry-fuzz-probe 2>/dev/null; then
    echo "== fuzz targets, ${fuzz_seconds} s each"
    CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGANTRY_FUZZ=ON \
        -DGANTRY_WERROR=ON >/dev/null
    cmake --build build-fuzz -j "$jobs"
    for target in build-fuzz/fuzz_*; do
        [ -x "$target" ] || continue
        echo "-- $(basename "$target")"
        "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 2>&1 | tail -n 2
    done
else
    echo "== fuzz targets skipped: clang with libFuzzer is not installed"
fi
