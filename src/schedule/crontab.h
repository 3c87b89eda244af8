// Schedule expressions and the scheduler that fires jobs on them.
//
// The expression syntax and next activations are in schedule/schedule.h (ParseSchedule,
// Schedule::Next); the scheduler itself, with its clock and sleep seams for tests, in
// schedule/scheduler.h.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace backup_monitor {

// Runs jobs on schedule expressions: one firing thread, each due job started on a new detached
// thread. Not running and without jobs when made by ParseCrontab.
class Scheduler {
 public:
  using Job = std::function<void()>;
  virtual ~Scheduler() = default;
  // Parses `expr` by the rules of ParseCrontab and adds `job` under it; gives the entry number.
  virtual Result<int> AddJob(std::string_view expr, Job job) = 0;
  // Starts the firing loop on a thread of its own and returns at once.
  virtual void Start() = 0;
};

// Checks `expr` and makes a scheduler that matches expressions without a zone prefix in the local
// zone. The error reads "invalid crontab expression: " and the parse error, which stays its cause.
Result<std::unique_ptr<Scheduler>> ParseCrontab(std::string_view expr);

}  // namespace backup_monitor
