// The metrics report's cost per run: the text of a run's figures, and its whole write (stat of
// the found files, text, temporary file, fsync, rename). The write happens once per run, so it
// only has to stay far below a schedule's interval; the fsync dominates on a real disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "report/metrics.h"
#include "report/metrics_text.h"

namespace backup_monitor {
namespace {

// A scratch folder on the file system the run writes to: $BM_BENCH_DIR, else the temporary one.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = ::getenv("BM_BENCH_DIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/bm-metrics-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

RunOutcome OutcomeWith(const ScratchDir& dir, int files) {
  RunOutcome outcome;
  outcome.started = absl::Now();
  outcome.stage = RunStage::kChecked;
  outcome.walk_duration = absl::Milliseconds(3);
  for (int i = 0; i < files; ++i) {
    const std::string path = dir.path() + "/full-" + std::to_string(i) + ".sql.gz";
    std::ofstream(path) << std::string(100 + i, 'x');
    outcome.files.push_back(path);
  }
  return outcome;
}

Config MetricsConfigIn(const ScratchDir& dir) {
  Config cfg;
  cfg.App.Instance = "db1";
  cfg.App.Task = "backup";
  cfg.Metrics.Textfile = dir.path() + "/backup_monitor.prom";
  return cfg;
}

void BM_FormatMetrics(benchmark::State& st) {
  ScratchDir dir;
  RunHistory history;
  const MetricsSnapshot s = history.Add(MetricsConfigIn(dir), OutcomeWith(dir, 10), absl::Now());
  for (auto _ : st) {
    std::string text = FormatMetrics(s);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatMetrics);

// The whole report of one run with this many found files.
void BM_WriteRunMetrics(benchmark::State& st) {
  ScratchDir dir;
  const Config cfg = MetricsConfigIn(dir);
  const RunOutcome outcome = OutcomeWith(dir, static_cast<int>(st.range(0)));
  RunHistory history;
  for (auto _ : st) WriteRunMetrics(cfg, outcome, absl::Now(), history);
}
BENCHMARK(BM_WriteRunMetrics)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace backup_monitor
