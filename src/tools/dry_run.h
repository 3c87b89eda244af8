// backup-monitor-check CONFIG --run --dry-run: the walk and every check of a run, now, touching
// nothing. The way to try a configuration on a live host: no state file is created, locked for
// writing or written (it is only read, for what the checks compare with), nothing is sent, and no
// heartbeat, metrics or service status is reported.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "monitor/check.h"

namespace backup_monitor {

// What a check that compares with a kept record compared with, for the report.
struct KeptNote {
  std::string_view label;  // the check's: "Shrink"
  std::string text;
};

struct DryRunResult {
  RunOutcome outcome;
  // One for each switched-on check that compares with what the state file keeps.
  std::vector<KeptNote> kept_notes;
};

// Reads the kept records from the state file (a shared lock, for reading) and runs DryCheck.
DryRunResult DryRun(const Config& cfg);

// The verdict and its reasons, after what PrintRunReport prints.
void PrintDryRun(const DryRunResult& result);

}  // namespace backup_monitor
