// One check run as the scheduler fires it: the run itself, and the reports on it that operators
// opt into (the fleet's metrics, a dead-man's switch, the service manager's status line). Without
// their configuration keys the reports do nothing, so a configuration without them runs exactly
// the check.
#pragma once

#include "base/clock.h"
#include "config/config.h"
#include "monitor/check.h"

namespace backup_monitor {

// Which of the enabled reports a run gives; all of them unless left out here.
struct RunReports {
  // backup-monitor-check --run leaves the metrics file to the daemon: its own counters start at
  // zero, and written over the daemon's they would make the daemon's counters go backwards.
  bool metrics = true;
};

// `check` with the enabled reports around it: what the daemon's job and `--run` call.
RunOutcome RunCheck(const Config& cfg, const Clock& clock = SystemClock(),
                    const RunReports& reports = {});

}  // namespace backup_monitor
