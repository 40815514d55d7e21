#!/usr/bin/env bash
# Builds and runs every test: the suites under AddressSanitizer and UBSan, the
# threaded suites again under ThreadSanitizer, each fuzz target for a short run
# (side by side), and in the optimised release tree of `make run` the suites once more
# (a test that leans on the allocator or on timing shows there what the sanitized
# builds hide) and each benchmark once, so that none of them rots. Each stage builds
# only what it runs.
#
# The first tree is built and its suites run at the machine's normal priority; the
# later stages' trees are built meanwhile at the lowest priority, so they use only
# what the first stage leaves idle, and what they built runs once the first stage's
# suites are done, so that their timing is not disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
mkdir -p build
# A failing step leaves no build running behind it.
later=()
trap 'for g in "${later[@]}"; do kill -- -"$g" 2>/dev/null || true; done' EXIT
scripts/install-deps.sh --bench

# configure TREE ARGS...: one build tree, its output kept in build/TREE.configure.log.
configure() {
  local tree=$1
  shift
  cmake -S . -B "build/$tree" -G Ninja "$@" >"build/$tree.configure.log" 2>&1
}
# finish PID LOG: waits for a background step and shows its log when it failed.
finish() {
  if ! wait "$1"; then
    tail -n 80 "$2"
    echo "failed: see $2"
    exit 1
  fi
}

# The sanitized trees build with clang, which instruments them in half the time GCC
# takes; the release tree (the shipped program, its suites and the benchmarks) builds
# with GCC, so the sources are held to both compilers.
configure test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DVORLANE_SANITIZE=address & t=$!
# The thread-sanitized code runs only the short concurrency suites: unoptimised, with
# line tables for the reports. The fuzzed code is optimised at -O1, so that each
# fuzzer's run tries many inputs, at half the compile time of -O2.
configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" \
          -DCMAKE_CXX_COMPILER=clang++ -DVORLANE_SANITIZE=thread & s=$!
configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
          -DCMAKE_CXX_COMPILER=clang++ -DVORLANE_TESTS=OFF -DVORLANE_FUZZ=ON & f=$!
configure release -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=ON -DVORLANE_BENCH=ON & r=$!
finish $t build/test.configure.log
finish $s build/tsan.configure.log
finish $f build/fuzz.configure.log
finish $r build/release.configure.log

# The later stages: each builds its tree at the lowest priority and, once the first
# stage's suites are done, runs what it built at the normal one, while the other trees
# may still be building. The fuzz tree builds first, with every core; then the other
# two build side by side, so that one tree's last steps (a chain of links) leave no
# core idle: the release tree with every core, because it builds and runs the most
# (every suite and the benchmarks), and the thread-sanitized tree with half.
half=$(( (jobs + 1) / 2 ))
rm -f build/first-stage.done build/fuzz-tree.done

# done_waiting MARK: waits until build/MARK.done exists.
done_waiting() {
  while [ ! -e "build/$1.done" ]; do sleep 1; done
}

# fuzz_stage: the fuzz targets, each for a short run, side by side.
fuzz_stage() {
  nice -n 19 cmake --build build/fuzz -j "$jobs" --target all_fuzzers
  touch build/fuzz-tree.done
  # The fuzzed code itself, not only each target's own file, must carry the sanitizers.
  for lib in build/fuzz/libvorlane_*.a; do
    # Read the whole symbol list first: `grep -q` leaving early would break nm's pipe.
    symbols=$(nm "$lib" 2>/dev/null || true)
    if ! grep -q '__asan_report' <<<"$symbols" || ! grep -q '__ubsan_handle' <<<"$symbols"; then
      echo "$lib is built without AddressSanitizer and UBSan"
      return 1
    fi
  done
  done_waiting first-stage
  local runs=() name corpus work options max_len
  for f in build/fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f" | sed 's/^fuzz_//')
    corpus="fuzz/corpus/$name"
    work="build/fuzz/work/$(basename "$f")"
    mkdir -p "$work"
    # A target whose inputs outgrow libFuzzer's default length names its own longest
    # input, in bytes, in fuzz/corpus/NAME.max_len.
    options=(-max_total_time=20)
    if [ -e "fuzz/corpus/$name.max_len" ]; then
      max_len=$(tr -d '[:space:]' <"fuzz/corpus/$name.max_len")
      if ! [[ "$max_len" =~ ^[1-9][0-9]*$ ]]; then
        echo "fuzz/corpus/$name.max_len holds no length in bytes"
        return 1
      fi
      options+=("-max_len=$max_len")
    fi
    echo "fuzzing $(basename "$f") ${options[*]}"
    start "build/fuzz/$(basename "$f").log" "$f" "${options[@]}" "$work" $( [ -d "$corpus" ] && echo "$corpus" )
  done
  await "${runs[@]}"
}

# tsan_stage: the threaded suites under ThreadSanitizer.
tsan_stage() {
  done_waiting fuzz-tree
  nice -n 19 cmake --build build/tsan -j "$half" --target all_tests
  done_waiting first-stage
  (cd build/tsan && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -j "$jobs")
}

# release_stage: the suites in the optimised build, then each benchmark once, side by
# side, so that none of them rots. One after the other: the agent's own suites and the
# idle-CPU benchmark both start the agent on its fixed control port.
release_stage() {
  done_waiting fuzz-tree
  nice -n 19 cmake --build build/release -j "$jobs" --target all_tests all_benchmarks
  done_waiting first-stage
  (cd build/release && ctest --output-on-failure -j "$jobs")
  about_under_valgrind
  local runs=()
  for b in build/release/bench/bench_*; do
    [ -x "$b" ] || continue
    start "build/release/$(basename "$b").log" "$b" --benchmark_min_time=0.01
  done
  await "${runs[@]}"
}

# about_under_valgrind: the "Plugins" window's About box chosen from its real menu
# while an edit or an unload closes the window, once under valgrind in the release
# build. A widget freed under its own event handler is written by Qt's uninstrumented
# code, into memory that AddressSanitizer holds in quarantine: only valgrind sees it.
# Any invalid read or write fails the stage (Qt's start-up shows none: nothing is
# suppressed). About ten seconds.
about_under_valgrind() {
  local log=build/release/valgrind-about.log
  if ! QT_QPA_PLATFORM=offscreen valgrind --leak-check=no --num-callers=40 build/release/tests/test_ui_plugins \
        --gtest_filter=PluginsWindowTest.AnAlertOnTheWindowGoesWithItWhenARebuildClosesIt >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "the About box under valgrind failed: see $log"
    return 1
  fi
  if grep -q 'Invalid \(read\|write\)' "$log"; then
    grep -A 40 -m 1 'Invalid \(read\|write\)' "$log"
    echo "invalid memory access under valgrind: see $log"
    return 1
  fi
  echo "the About box under valgrind: no invalid read or write"
}

# start LOG COMMAND...: runs COMMAND in the background, its output in LOG, and adds it
# to the caller's `runs` for `await`.
start() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  runs+=("$!:$log")
}

# await PID:LOG...: waits for every run, shows the last line of each that passed and
# the end of the log of each that failed; fails if any did.
await() {
  local failed=0
  for entry in "$@"; do
    if wait "${entry%%:*}"; then
      tail -n 1 "${entry#*:}"
    else
      tail -n 60 "${entry#*:}"
      failed=1
    fi
  done
  return $failed
}

# Each stage in a process group of its own, so that a failing step can stop all of them
# at once (a session of their own would escape the lower priority: the scheduler shares
# the machine fairly between sessions, whatever their priority).
# The fuzz stage first: the others wait for its tree.
stages=(fuzz tsan release)
set -m
for stage in "${stages[@]}"; do
  (set -e; "${stage}_stage") >"build/$stage.stage.log" 2>&1 &
  later+=("$!")
done
set +m

cmake --build build/test -j "$jobs"

(cd build/test && ctest --output-on-failure -j "$jobs") | tee build/test/ctest.log
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' build/test/ctest.log | tail -n 1)
touch build/first-stage.done

for i in "${!stages[@]}"; do
  finish "${later[$i]}" "build/${stages[$i]}.stage.log"
done
grep -h '^Done [0-9]* runs' build/fuzz.stage.log || true
grep -h 'tests passed' build/tsan.stage.log || true
release=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' build/release.stage.log | tail -n 1)
# Each on a line of its own, in the plain form a reader of test runs expects.
echo "release: ${release:-0} passed, 0 failed"
echo "tests: ${total:-0} passed, 0 failed"
