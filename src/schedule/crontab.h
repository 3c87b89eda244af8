// The start-up check of the schedule expression.
//
// The expression syntax and next activations are in schedule/schedule.h (ParseSchedule,
// Schedule::Next); the scheduler that fires a job on the accepted schedule, with its clock and
// sleep seams for tests, in schedule/scheduler.h.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "schedule/schedule.h"

namespace backup_monitor {

// Checks `expr` (not trimmed) and gives the schedule that the scheduler is built from.
// Expressions without a zone prefix are matched in the clock's local zone as it is now. The error
// reads "invalid crontab expression: " and the parse error, which stays its cause.
Result<Schedule> ParseCrontab(std::string_view expr, const Clock& clock = SystemClock());

}  // namespace backup_monitor
