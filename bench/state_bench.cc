// Encoding and decoding the state file at realistic and at limit sizes: the decoder must take a
// file at the size limit (kMaxStateFileBytes) in well under a check interval.
#include <benchmark/benchmark.h>

#include <string>

#include "absl/time/civil_time.h"
#include "monitor/state.h"

namespace backup_monitor {
namespace {

backupState StateWith(int64_t entries) {
  backupState s;
  s.Date = "2025-03-05";
  s.StableCount = 3;
  const absl::Time t =
      absl::FromCivil(absl::CivilSecond(2025, 3, 5, 2, 14, 7), absl::UTCTimeZone());
  for (int64_t i = 0; i < entries; ++i) {
    s.Snapshots["/var/backups/mysql/2025/03/05/full-20250305-" + std::to_string(i) + ".sql.gz"] =
        fileSnapshot{1'000'000 + i, ZonedTime{t + absl::Nanoseconds(i * 1'000'001), 3600}};
  }
  return s;
}

void BM_EncodeState(benchmark::State& st) {
  const backupState s = StateWith(st.range(0));
  size_t bytes = 0;
  for (auto _ : st) {
    std::string text = EncodeState(s).value();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  st.SetBytesProcessed(static_cast<int64_t>(bytes) * st.iterations());
  st.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeState)->Arg(10)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_DecodeState(benchmark::State& st) {
  const std::string text = EncodeState(StateWith(st.range(0))).value();
  for (auto _ : st) {
    Result<backupState> s = DecodeState(text);
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(text.size()) * st.iterations());
  st.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodeState)->Arg(10)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace backup_monitor
