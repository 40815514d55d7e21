set -e
cd /work/prof
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=address >/dev/null
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DVORLANE_SANITIZE=thread >/dev/null
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_COMPILER=clang++ -DVORLANE_TESTS=OFF -DVORLANE_FUZZ=ON >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF -DVORLANE_BENCH=ON >/dev/null
for t in "test all" "tsan all_tests" "fuzz all_fuzzers" "release all_benchmarks"; do
  set -- $t
  /usr/bin/time -f "$1 wall %e user %U sys %S" cmake --build build/$1 -j 8 --target $2 >/dev/null
done
