// The gate around a check run when a state file is configured: the daily part (at most one
// check per local day) and the stability part (wait until today's backup has started and its
// files have stayed the same for a number of runs). Each step logs its own lines and saves the
// state where the state's lifecycle says so; a failed save is logged and the run goes on.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "config/config.h"
#include "monitor/state.h"

namespace backup_monitor {

// Stable runs required when backup.stable_runs is not positive.
inline constexpr int64_t kDefaultStableRuns = 5;

// Before discovery. Loads the state into `state`, replacing another day's by a fresh record for
// `today`. False when today's checks already ran: the run ends.
bool OpenDailyGate(const Config& cfg, const std::string& today, backupState& state);

// After discovery. False while nothing was modified today (before the deadline hour), while the
// files still change, or until they have been stable for the required number of runs: the run
// ends. True when the checks may run.
bool PassStabilityGate(const Config& cfg, const std::vector<std::string>& files, const Clock& clock,
                       backupState& state);

// After the verdict, whatever it was: marks today's checks as done and saves.
void CloseDailyGate(const Config& cfg, backupState& state);

}  // namespace backup_monitor
