#include "report/metrics.h"

#include <array>
#include <string_view>

#include "base/atomic_file.h"
#include "base/log.h"
#include "config/settings.h"

namespace backup_monitor {
namespace {

// The label values of backup_monitor_gate_stage, in the order of RunStage.
constexpr std::array<std::string_view, 7> kStageNames = {
    "state_unreadable", "already_checked",     "waiting_for_start", "files_changing",
    "stabilizing",      "earlier_run_reading", "checked",
};
static_assert(static_cast<size_t>(RunStage::kChecked) + 1 == kStageNames.size());

// Whether the run got as far as walking the backup folders.
bool Walked(RunStage stage) {
  return stage != RunStage::kStateUnreadable && stage != RunStage::kAlreadyChecked;
}

// The checks' gauges, from their last figures, in table order.
std::vector<CheckGauge> Gauges(
    const std::map<std::string, std::vector<int64_t>, std::less<>>& figures) {
  std::vector<CheckGauge> gauges;
  for (const CheckEntry* check : CheckTable()) {
    const auto values = figures.find(check->name);
    if (values == figures.end()) continue;
    for (size_t i = 0; i < check->figures.size() && i < values->second.size(); ++i) {
      const FigureSpec& figure = check->figures[i];
      if (!figure.metric.empty())
        gauges.push_back({figure.metric, figure.metric_help, values->second[i]});
    }
  }
  return gauges;
}

}  // namespace

MetricsSnapshot RunHistory::Add(const Config& cfg, const RunOutcome& outcome, absl::Time now) {
  MetricsSnapshot s;
  s.instance = cfg.App.Instance;
  s.task = cfg.App.Task;
  s.version = std::string(BuildVersion());
  s.last_run_seconds = absl::ToUnixSeconds(outcome.started);
  s.stages = kStageNames;
  s.current_stage = static_cast<size_t>(outcome.stage);
  s.stable_runs = outcome.stable_count;
  // Outside the lock: stat(2) on a slow file system must not hold up another run. A run whose
  // checks ran read the sizes already; a run the gate ended after the walk did not.
  std::optional<FileFigures> files;
  if (outcome.file_sizes) {
    files = SumFileSizes(*outcome.file_sizes);
  } else if (Walked(outcome.stage)) {
    files = StatFiles(outcome.files);
  }
  {
    std::lock_guard lock(mu_);
    if (const std::optional<Verdict>& verdict = outcome.verdict) {
      // The standing verdict, kept in the state file: it survives a restart of the daemon.
      last_verdict_seconds_ = absl::ToUnixSeconds(verdict->Time.Instant);
      passed_ = verdict->Passed;
      for (const FigureGroup& group : verdict->Figures) figures_[group.check] = group.values;
    } else if (outcome.Checked()) {
      last_verdict_seconds_ = absl::ToUnixSeconds(now);
      passed_ = outcome.Passed();
      for (const CheckRun& run : outcome.checks) {
        if (!run.result.figures.empty())
          figures_[std::string(run.check->name)] = run.result.figures;
      }
    }
    if (const std::optional<CompleteDay>& complete = outcome.last_complete) {
      last_passed_seconds_ = absl::ToUnixSeconds(complete->Time.Instant);
    }
    if (files) {
      files_ = files;
      walk_seconds_ = absl::ToDoubleSeconds(outcome.walk_duration);
      unreadable_folders_ = static_cast<int64_t>(outcome.unreadable_folders.size());
    } else if (const std::optional<Verdict>& verdict = outcome.verdict) {
      // No walk: the folders the verdict's walk could not read, as the state file keeps them.
      unreadable_folders_ = static_cast<int64_t>(verdict->UnreadableFolders.size());
    }
    s.last_verdict_seconds = last_verdict_seconds_;
    s.passed = passed_;
    s.last_passed_seconds = last_passed_seconds_;
    s.files = files_;
    s.walk_seconds = walk_seconds_;
    s.unreadable_folders = unreadable_folders_;
    s.check_gauges = Gauges(figures_);
  }
  s.notifications = CurrentNotificationCounts();
  return s;
}

RunHistory& ProcessRunHistory() {
  static RunHistory* history = new RunHistory();  // never destroyed: runs may outlive exit
  return *history;
}

void WriteRunMetrics(const Config& cfg, const RunOutcome& outcome, absl::Time now,
                     RunHistory& history) {
  const std::string text = FormatMetrics(history.Add(cfg, outcome, now));
  if (Status written = WriteFileAtomically(cfg.Metrics.Textfile, text); !written) {
    Logf(LineSeverity(cfg, Severity::kErr), "Failed to write metrics: {}", written.error().text());
  }
}

}  // namespace backup_monitor
