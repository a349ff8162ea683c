/*
 * Times ScanDrive over fake volumes of 1,000 to 1,000,000 directories, mounting one cached volume
 * per size and scanning it into a new table each iteration.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench/bench_tree.h"
#include "tree/drive_scan.h"

namespace {

// Volumes are built once per size and kept, outside every timed loop.
FakeVolume& VolumeOf(std::int32_t directories) {
  static std::map<std::int32_t, std::unique_ptr<FakeVolume>> volumes;
  auto& volume = volumes[directories];
  // The library may call the benchmark several times per size; only the first lookup finds null
  // and fills.
  if (!volume) {
    volume = std::make_unique<FakeVolume>();
    FillVolume(*volume, directories);
  }
  return *volume;
}

void BM_ScanDirectory(benchmark::State& state) {
  const auto directories = static_cast<std::int32_t>(state.range(0));
  FakeVolume& volume = VolumeOf(directories);
  ScopedVolume mounted(volume);
  for (auto _ : state) {
    // Built inside the loop, so its setup and teardown are timed too.
    NodeTable table;
    const bool scanned = ScanDrive(table, "D:\\", 1) == ScanEnd::kWhole;
    benchmark::DoNotOptimize(scanned);
    // At size 1000 the count must be 1001.
    if (table.count() != directories + 1) state.SkipWithError("wrong count");
  }
  state.SetComplexityN(directories);
  state.SetItemsProcessed(state.iterations() * directories);
}

BENCHMARK(BM_ScanDirectory)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
