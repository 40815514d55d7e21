// Reading keyed archives (plug-in states and sound files) of 10k, 100k and 1M
// objects: the time per object must stay flat as the archive grows.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "platform/plist/keyed_archive.h"
#include "support/bplist_assembler.h"

namespace {

using vorlane::platform::plist::KeyedArchive;
using vorlane::testing::ArchiveAssembler;

// An archive of `objects` objects laid out as the platform's archiver writes a large
// state: a root array of numbers, texts and small dictionaries that share their keys.
const std::string& archiveOf(int64_t objects) {
  static std::map<int64_t, std::string> made;
  auto [it, fresh] = made.try_emplace(objects);
  if (!fresh) return it->second;
  ArchiveAssembler a;
  const uint64_t array = a.cls("NSArray", {"NSArray", "NSObject"});
  const uint64_t dictionary = a.cls("NSDictionary", {"NSDictionary", "NSObject"});
  const uint64_t key = a.string("value");
  std::vector<uint64_t> items;
  uint64_t last = key;  // the highest object number so far
  while (int64_t(last) + 2 < objects) {  // "$null" and the root array complete the count
    const size_t i = items.size();
    if (i % 3 == 0) {
      last = a.integer(int64_t(i));
    } else if (i % 3 == 1) {
      last = a.string("text " + std::to_string(i));
    } else {
      last = a.dictionary(dictionary, {key}, {a.integer(int64_t(i))});
    }
    items.push_back(last);
  }
  it->second = a.bytes(a.array(array, items));
  return it->second;
}

void unarchive(benchmark::State& state) {
  const std::string& bytes = archiveOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(KeyedArchive::unarchive(bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
  state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(unarchive)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
