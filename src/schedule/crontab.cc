#include "schedule/crontab.h"

#include "schedule/scheduler.h"

namespace backup_monitor {
namespace {

// The daemon's scheduler owns its sleeper. The sleeper is a base listed first, so it is built
// before the scheduler and outlives the firing thread, which the scheduler joins as it goes.
struct SleeperHolder {
  ElapsedTimeSleeper sleeper;
};

class SystemScheduler : private SleeperHolder, public CronScheduler {
 public:
  SystemScheduler() : CronScheduler(SystemClock(), sleeper) {}
};

}  // namespace

Result<std::unique_ptr<CronScheduler>> ParseCrontab(std::string_view expr, const Clock& clock,
                                                    Sleeper& sleeper) {
  auto scheduler = std::make_unique<CronScheduler>(clock, sleeper);
  if (auto schedule = ParseSchedule(expr, scheduler->local_zone()); !schedule) {
    return Fail(Wrap("invalid crontab expression", schedule.error()));
  }
  return scheduler;
}

Result<std::unique_ptr<Scheduler>> ParseCrontab(std::string_view expr) {
  std::unique_ptr<CronScheduler> scheduler = std::make_unique<SystemScheduler>();
  if (auto schedule = ParseSchedule(expr, scheduler->local_zone()); !schedule) {
    return Fail(Wrap("invalid crontab expression", schedule.error()));
  }
  return std::unique_ptr<Scheduler>(std::move(scheduler));
}

}  // namespace backup_monitor
