// One check run as the scheduler fires it: the run itself, and the reports on it that operators
// opt into (the fleet's metrics, a dead-man's switch, the service manager's status line). Each
// report is one entry of a table; without its configuration keys an entry does nothing, so a
// configuration without them runs exactly the check.
#pragma once

#include <span>

#include "base/clock.h"
#include "config/config.h"
#include "monitor/check.h"

namespace backup_monitor {

struct RunReport {
  const char* name;
  // Whether the configuration asks for this report at all.
  bool (*enabled)(const Config& cfg);
  // Before the run starts; may be null. Must not hold the run up for long.
  void (*on_start)(const Config& cfg, const Clock& clock);
  // After the run, with what it came to; may be null. The verdict is logged and any alert sent by
  // then, so a slow report never delays them.
  void (*on_end)(const Config& cfg, const RunOutcome& outcome, const Clock& clock);
};

// The reports in the order they are made.
std::span<const RunReport> RunReports();

// `check` with the enabled reports around it: what the daemon's job and `--run` call.
RunOutcome RunCheck(const Config& cfg, const Clock& clock = SystemClock());

}  // namespace backup_monitor
