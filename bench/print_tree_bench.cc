#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_tree.h"
#include "tree/character_sets.h"
#include "tree/tree_printer.h"

namespace {

void BM_PrintTree(benchmark::State& state) {
  const auto directories = static_cast<std::int32_t>(state.range(0)) - 1;
  NodeTable table;
  FillTable(table, directories);
  if (table.count() != directories + 1) {
    state.SkipWithError("out of memory");
    return;
  }
  // Through stdio to /dev/null, so the cost of formatting and buffering is
  // in, and no disk or pipe is.
  std::FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    PrintTree(table, out, CharacterSetGlyphs("UTF-8"));
    std::fflush(out);
  }
  std::fclose(out);
  state.SetComplexityN(table.count());
  state.SetItemsProcessed(state.iterations() * table.count());
}

BENCHMARK(BM_PrintTree)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
