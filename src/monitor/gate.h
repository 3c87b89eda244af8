// The gate around a check run when a state file is configured: the daily part (at most one
// check per local day) and the stability part (wait until today's backup has started and its
// files have stayed the same for a number of runs). Each step logs its own lines and saves the
// state where the state's lifecycle says so; a failed save is logged and the run goes on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "base/clock.h"
#include "config/config.h"
#include "monitor/check.h"
#include "monitor/state.h"

namespace backup_monitor {

// Before discovery. Loads the state into `state`, replacing another day's by a fresh record for
// `today`. Gives the stage at which the run ends when today's checks already ran, and when the
// state file could not be read (its lock not had within `lock_timeout`, a read error), because a
// fresh record could check and alert a second time on a day already done; nothing when the run
// goes on.
std::optional<RunStage> OpenDailyGate(const Config& cfg, const std::string& today,
                                      absl::Duration lock_timeout, backupState& state);

// After discovery. Gives the stage at which the run ends while nothing was modified today (before
// the deadline hour), while the files still change, or until they have been stable for the
// required number of runs; nothing when the checks may run.
std::optional<RunStage> PassStabilityGate(const Config& cfg, const std::vector<std::string>& files,
                                          const Clock& clock, absl::Duration lock_timeout,
                                          backupState& state);

// Once the run holds the content lock, which an overlapping run may have held until a moment ago:
// the state as the file holds it now when it says that today's checks already ran (the run then
// ends as already checked; "[%s] Already alerted today — skipping" is logged), nothing when they
// did not or the file cannot be read now.
std::optional<backupState> DayCheckedMeanwhile(const Config& cfg, const std::string& today,
                                               absl::Duration lock_timeout);

// `verdict` as today's complete day, when it passed with files found.
std::optional<CompleteDay> CompleteDayOf(const Verdict& verdict, const std::string& today);

// Keeps `verdict` in `state` as the last verdict, and as the last complete day when it is one.
// Saved by CloseDailyGate.
void RecordVerdict(const Verdict& verdict, const std::string& today, backupState& state);

// After the verdict, whatever it was: marks today's checks as done and saves.
void CloseDailyGate(const Config& cfg, absl::Duration lock_timeout, backupState& state);

}  // namespace backup_monitor
