// Schedule expressions: parsing must never crash, and an accepted expression must give a few
// next activations that each lie strictly after the moment they were asked for, on a whole
// second, and for a calendar schedule on second 0 of a minute in its zone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "absl/time/civil_time.h"
#include "schedule/crontab.h"
#include "schedule/schedule.h"

using backup_monitor::ParseSchedule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view expr(reinterpret_cast<const char*>(data), size);
  auto schedule = ParseSchedule(expr, absl::UTCTimeZone());
  // The daemon's entry point must agree with the parser on what it accepts.
  auto crontab = backup_monitor::ParseCrontab(expr);
  if (schedule.has_value() != crontab.has_value()) std::abort();
  if (!schedule) return 0;

  static const absl::Time kStarts[] = {
      absl::FromUnixSeconds(1'767'225'600),                            // 2026-01-01T00:00:00Z
      absl::FromUnixSeconds(1'772'953'199) + absl::Milliseconds(500),  // before a spring change
      absl::FromUnixSeconds(1'793'500'000),                            // late October 2026
  };
  for (absl::Time t : kStarts) {
    for (int i = 0; i < 4; ++i) {
      auto next = schedule->Next(t);
      if (!next) break;
      if (*next <= t) std::abort();
      // In whole seconds: nanoseconds since 1970 no longer fit 64 bits after the year 2262.
      if (*next != absl::FromUnixSeconds(absl::ToUnixSeconds(*next))) std::abort();
      if (!schedule->is_interval() && absl::ToCivilSecond(*next, schedule->zone()).second() != 0) {
        std::abort();
      }
      t = *next;
    }
  }
  return 0;
}
