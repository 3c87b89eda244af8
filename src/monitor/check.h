// The check run: the job the scheduler fires.
#pragma once

#include "base/clock.h"
#include "config/config.h"
#include "monitor/state.h"

namespace backup_monitor {

// Runs one check with `cfg`. Never fails as a whole: every problem is logged and the run either
// goes on or ends early. `state_lock_timeout` bounds each wait for the state file's lock.
void check(const Config& cfg, const Clock& clock = SystemClock(),
           absl::Duration state_lock_timeout = kStateLockTimeout);

}  // namespace backup_monitor
