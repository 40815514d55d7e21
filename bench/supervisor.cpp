// The device supervisor's recurring costs: a reconcile pass that finds nothing to
// change (every 2 s) and a mirror tick (20 times a second), both at 64 chains over 4
// devices; and a key fanned out to 32 pitch-correction instances until every one
// reads it back.
//
// The supervisor runs on a simulated machine whose devices do not render (nothing
// but the supervisor's own work is measured), with its timers on a manual clock that
// never moves, so only the benchmark drives it.

#include <benchmark/benchmark.h>

#include "supervisor/device_supervisor.h"
#include "supervisor_bench_rig.h"

namespace {

using namespace vorlane;

struct Rig : bench::SupervisorBenchRig {
  Rig(int chains, int tuned) : SupervisorBenchRig(bench::spreadChains(chains, tuned)) {}
};

void BM_ReconcileWithNothingChanged(benchmark::State& state) {
  Rig rig(64, 32);
  for (auto _ : state) rig.supervisor->queue()->sync([&] { rig.supervisor->reconcile(false); });
}
BENCHMARK(BM_ReconcileWithNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_MirrorTick(benchmark::State& state) {
  Rig rig(64, 32);
  // One full tick in five, as the timer runs them.
  for (auto _ : state) rig.supervisor->queue()->sync([&] { rig.supervisor->refreshMirror(); });
}
BENCHMARK(BM_MirrorTick)->Unit(benchmark::kMicrosecond);

void BM_KeyFanOutTo32Instances(benchmark::State& state) {
  Rig rig(64, 32);
  const char* keys[] = {"Bb", "D minor", "F#", "C"};
  size_t n = 0;
  for (auto _ : state) {
    // setKey only queues; the sync returns once every instance has read its key back.
    rig.supervisor->setKey(keys[n++ % 4]);
    rig.supervisor->queue()->sync([] {});
  }
}
BENCHMARK(BM_KeyFanOutTo32Instances)->Unit(benchmark::kMillisecond);

}  // namespace
