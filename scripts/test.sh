#!/usr/bin/env bash
# Builds and runs every test: the suites under AddressSanitizer and UBSan, the
# threaded suites again under ThreadSanitizer, each fuzz target for a short run
# (side by side), and each benchmark once so that none of them rots. Each stage
# builds only what it runs; the benchmarks share the release tree of `make run`.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=address
cmake --build build/test -j "$jobs"
(cd build/test && ctest --output-on-failure -j "$jobs") | tee build/test/ctest.log
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' build/test/ctest.log | tail -n 1)

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_SANITIZE=thread
cmake --build build/tsan -j "$jobs" --target all_tests
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -j "$jobs")

if ls fuzz/*.cpp >/dev/null 2>&1; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DVORLANE_TESTS=OFF -DVORLANE_FUZZ=ON
  cmake --build build/fuzz -j "$jobs" --target all_fuzzers
  # The fuzzed code itself, not only each target's own file, must carry the sanitizers.
  for lib in build/fuzz/libvorlane_*.a; do
    # Read the whole symbol list first: `grep -q` leaving early would break nm's pipe.
    symbols=$(nm "$lib" 2>/dev/null || true)
    if ! grep -q '__asan_report' <<<"$symbols" || ! grep -q '__ubsan_handle' <<<"$symbols"; then
      echo "$lib is built without AddressSanitizer and UBSan"
      exit 1
    fi
  done
  pids=()
  for f in build/fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    corpus="fuzz/corpus/$(basename "$f" | sed 's/^fuzz_//')"
    work="build/fuzz/work/$(basename "$f")"
    mkdir -p "$work"
    echo "fuzzing $(basename "$f")"
    log="build/fuzz/$(basename "$f").log"
    "$f" -max_total_time=20 "$work" $( [ -d "$corpus" ] && echo "$corpus" ) >"$log" 2>&1 &
    pids+=("$!:$log")
  done
  failed=0
  for entry in "${pids[@]}"; do
    log="${entry#*:}"
    if wait "${entry%%:*}"; then
      tail -n 1 "$log"
    else
      tail -n 60 "$log"
      failed=1
    fi
  done
  [ $failed -eq 0 ] || exit 1
fi

if ls bench/*.cpp >/dev/null 2>&1; then
  scripts/install-deps.sh --bench
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF -DVORLANE_BENCH=ON
  cmake --build build/release -j "$jobs" --target all_benchmarks
  for b in build/release/bench/bench_*; do
    [ -x "$b" ] || continue
    "$b" --benchmark_min_time=0.01 >/dev/null
  done
fi
echo "tests: ${total:-0} passed, 0 failed"
