#include "schedule/crontab.h"

namespace backup_monitor {

Result<Schedule> ParseCrontab(std::string_view expr, const Clock& clock) {
  Result<Schedule> schedule = ParseSchedule(expr, clock.LocalZone());
  if (!schedule) return Fail(Wrap("invalid crontab expression", std::move(schedule.error())));
  return schedule;
}

}  // namespace backup_monitor
