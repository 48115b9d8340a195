#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: once as built (then
# clang-tidy's checks over the same build), once under AddressSanitizer (leak detection on)
# and UndefinedBehaviorSanitizer, then each fuzz target briefly when clang's libFuzzer is
# there.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
fuzz_seconds=${GANTRY_FUZZ_SECONDS:-15}

# A test that failed in the parallel run gets one more run, alone: a few whole-run tests time
# the door against the clock and can run over on a machine loaded by the parallel run itself.
# A fault that shows again, alone, still fails the script.
rerun_failed() {
    echo "== the failed tests once more, alone"
    ctest --test-dir "$1" --rerun-failed --output-on-failure
}

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGANTRY_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure || rerun_failed build

# The checks of .clang-tidy over every file the build compiles; quiet unless one finds
# something, and then that fails the run.
if command -v clang-tidy >/dev/null 2>&1; then
    echo "== clang-tidy"
    started=$SECONDS
    if ! sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' build/compile_commands.json | sort -u |
        xargs -P "$jobs" -n 4 clang-tidy -p build --quiet >build/clang-tidy.log 2>&1; then
        grep -E 'warning:|error:' -A 3 build/clang-tidy.log || tail -n 40 build/clang-tidy.log
        echo "clang-tidy found the above (whole log in build/clang-tidy.log)"
        exit 1
    fi
    echo "clean, in $((SECONDS - started)) s"
else
    echo "== clang-tidy skipped: it is not installed"
fi

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGANTRY_SANITIZE=ON -DGANTRY_BENCH=OFF \
    -DGANTRY_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan -j "$jobs" --output-on-failure || rerun_failed build-asan
unset ASAN_OPTIONS UBSAN_OPTIONS

# The probe, the fuzzers' new finds and any crashing input stay in the build folder; the
# seeds in fuzz/corpus are only read.
mkdir -p build-fuzz
if command -v clang++ >/dev/null 2>&1 && echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long){return 0;}' \
    | clang++ -x c++ -fsanitize=fuzzer - -o build-fuzz/libfuzzer-probe 2>/dev/null; then
    echo "== fuzz targets, ${fuzz_seconds} s each, from their seeds"
    CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGANTRY_FUZZ=ON \
        -DGANTRY_WERROR=ON >/dev/null
    cmake --build build-fuzz -j "$jobs"
    for target in build-fuzz/fuzz_*; do
        [ -x "$target" ] || continue
        name=$(basename "$target")
        name=${name#fuzz_}
        mkdir -p "build-fuzz/corpus/$name" build-fuzz/artifacts
        echo "-- $name"
        if ! "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
            -artifact_prefix="build-fuzz/artifacts/$name-" \
            "build-fuzz/corpus/$name" "fuzz/corpus/$name" >"build-fuzz/$name.log" 2>&1; then
            tail -n 40 "build-fuzz/$name.log"
            echo "$name found a fault; its input is in build-fuzz/artifacts/:" \
                "keep it in fuzz/crashers/$name/ under a name that says what it did"
            exit 1
        fi
        # Edges covered by the seeds and new finds at the start, and at the end.
        grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "build-fuzz/$name.log" || tail -n 2 "build-fuzz/$name.log"
    done
else
    echo "== fuzz targets skipped: clang with libFuzzer is not installed"
fi
