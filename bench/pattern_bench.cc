// Cost of matching base names: the daily pattern against typical names, and star-heavy patterns
// against long names, where naive backtracking would take exponential time.
#include <benchmark/benchmark.h>

#include <string>

#include "find/pattern.h"

namespace backup_monitor {
namespace {

void BM_DailyPatternOnTypicalNames(benchmark::State& state) {
  const Pattern pattern("full-20250305-*.sql.gz");
  const std::string names[] = {"full-20250305-0200.sql.gz", "full-20250304-0200.sql.gz",
                               "notes-017.log", "full-20250305-0200.sql.gz.part"};
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(pattern.Matches(name));
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_DailyPatternOnTypicalNames);

void BM_StarsOnLongName(benchmark::State& state) {
  const Pattern pattern("*a*a*a*a*a*a*a*a*b");
  const std::string name(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(pattern.Matches(name));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StarsOnLongName)->RangeMultiplier(4)->Range(64, 16384)->Complexity();

void BM_Compile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Pattern("full-[0-9][0-9]*-\\[x\\]?.sql.gz"));
}
BENCHMARK(BM_Compile);

}  // namespace
}  // namespace backup_monitor
