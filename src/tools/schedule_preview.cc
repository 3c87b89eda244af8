#include "tools/schedule_preview.h"

#include <fmt/format.h>

#include <cstdio>

#include "absl/time/clock.h"
#include "schedule/schedule.h"

namespace backup_monitor {

void PrintNextActivations(std::string_view expr, int count) {
  Result<Schedule> schedule = ParseSchedule(expr);
  if (!schedule) return;  // start-up's check has already refused it
  const absl::TimeZone zone = schedule->zone();
  fmt::print("Next activations ({}):\n", schedule->is_interval()
                                             ? std::string("counted from now, in local time")
                                             : fmt::format("in zone {}", zone.name()));
  absl::Time t = absl::Now();
  for (int i = 0; i < count; ++i) {
    std::optional<absl::Time> next = schedule->Next(t);
    if (!next) {
      if (i == 0) {
        fmt::print(
            "  none: the expression matches no date within five years, so the check never "
            "runs\n");
      } else {
        fmt::print("  no further activation within five years\n");
      }
      return;
    }
    fmt::print("  {}\n", absl::FormatTime("%Y-%m-%d %H:%M:%S %Ez (%a)", *next, zone));
    t = *next;
  }
}

}  // namespace backup_monitor
