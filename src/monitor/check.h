// The check run: the job the scheduler fires.
#pragma once

#include "base/clock.h"
#include "config/config.h"

namespace backup_monitor {

// Runs one check with `cfg`. Never fails as a whole: every problem is logged and the run either
// goes on or ends early.
void check(const Config& cfg, const Clock& clock = SystemClock());

}  // namespace backup_monitor
