// backup-monitor-check CONFIG --run --dry-run: the walk and every check of a run, now, touching
// nothing. The way to try a configuration on a live host: no state file is created, locked for
// writing or written (it is only read, for the shrink check's baseline), nothing is sent, and no
// heartbeat, metrics or service status is reported.
#pragma once

#include <string>

#include "config/config.h"
#include "monitor/check.h"

namespace backup_monitor {

struct DryRunResult {
  RunOutcome outcome;
  // What the shrink check compared with, for the report; empty when the check is off.
  std::string shrink;
};

// Reads the shrink baseline from the state file (a shared lock, for reading) and runs DryCheck.
DryRunResult DryRun(const Config& cfg);

// The verdict and its reasons, after what PrintRunReport prints.
void PrintDryRun(const DryRunResult& result);

}  // namespace backup_monitor
