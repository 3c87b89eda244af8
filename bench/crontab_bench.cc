// The next activation of typical and worst-case schedules. Target: well under 50 µs per call.
//   cmake --preset release && cmake --build --preset release -j2 --target crontab_bench
//   build/release/crontab_bench
#include <benchmark/benchmark.h>

#include <string>

#include "absl/time/time.h"
#include "schedule/schedule.h"

namespace backup_monitor {
namespace {

absl::Time At(const char* rfc3339) {
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(absl::RFC3339_full, rfc3339, &t, &err)) std::abort();
  return t;
}

// args: the expression and the moment after which the next activation is sought.
void BM_Next(benchmark::State& state, const char* expr, const char* after) {
  auto schedule = ParseSchedule(expr, absl::UTCTimeZone());
  if (!schedule) {
    state.SkipWithError(schedule.error().text().c_str());
    return;
  }
  const absl::Time from = At(after);
  for (auto _ : state) {
    benchmark::DoNotOptimize(schedule->Next(from));
  }
}

BENCHMARK_CAPTURE(BM_Next, every_minute, "* * * * *", "2026-01-01T10:00:30Z");
BENCHMARK_CAPTURE(BM_Next, friday_or_13th, "0 0 13 * 5", "2026-04-03T00:00:00Z");
// From the day before New York puts its clocks forward, over the day without 02:30.
BENCHMARK_CAPTURE(BM_Next, new_york_spring_forward, "CRON_TZ=America/New_York 30 2 * * *",
                  "2026-03-07T08:00:00Z");
// Matches no date: searches five years and gives up.
BENCHMARK_CAPTURE(BM_Next, never_30_february, "0 0 30 2 *", "2026-01-01T00:00:00Z");
BENCHMARK_CAPTURE(BM_Next, never_30_february_berlin, "TZ=Europe/Berlin 0 0 30 2 *",
                  "2026-01-01T00:00:00Z");

void BM_Parse(benchmark::State& state, const char* expr) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseSchedule(expr, absl::UTCTimeZone()));
  }
}

BENCHMARK_CAPTURE(BM_Parse, fields, "0,30 8-18/2 */2 jan-jun mon-fri");
BENCHMARK_CAPTURE(BM_Parse, zone_prefix, "CRON_TZ=America/New_York 30 2 * * *");

}  // namespace
}  // namespace backup_monitor
