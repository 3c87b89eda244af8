// The metrics report of a check run: what the run came to, together with what earlier runs of this
// process found, as the Prometheus text file that node_exporter's textfile collector serves.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "config/config.h"
#include "monitor/check.h"
#include "report/metrics_text.h"

namespace backup_monitor {

// What the runs of one process have shown so far. A run that ends before the walk (today already
// checked, an unreadable state file) keeps the files and the verdict of the last run that had them,
// so the figures do not drop to zero for the rest of the day once today's check is done. The
// verdict, the last passed one and the unreadable folders come from the state file's record when
// the run hands it on, so that a restarted daemon's first run already reports them.
class RunHistory {
 public:
  // Adds the run that ended at `now` and gives the figures to write.
  MetricsSnapshot Add(const Config& cfg, const RunOutcome& outcome, absl::Time now);

 private:
  std::mutex mu_;
  std::optional<int64_t> last_verdict_seconds_;
  std::optional<bool> passed_;
  std::optional<int64_t> last_passed_seconds_;
  std::optional<FileFigures> files_;
  std::optional<double> walk_seconds_;
  std::optional<int64_t> unreadable_folders_;
  // The checks' figures from the last verdict that had them, by check name.
  std::map<std::string, std::vector<int64_t>, std::less<>> figures_;
};

// The process's history; every run of the daemon adds to it.
RunHistory& ProcessRunHistory();

// Adds the run to `history` and writes metrics.textfile; a failed write is one log line,
// "Failed to write metrics: <reason>", and nothing else.
void WriteRunMetrics(const Config& cfg, const RunOutcome& outcome, absl::Time now,
                     RunHistory& history = ProcessRunHistory());

}  // namespace backup_monitor
