// A parsed schedule expression and its next activation.
//
// Expression forms: an optional "TZ=NAME " or "CRON_TZ=NAME " prefix, then either a descriptor
// ("@yearly", "@annually", "@monthly", "@weekly", "@daily", "@midnight", "@hourly",
// "@every DURATION") or five fields: minute, hour, day of month, month, day of week.
//
// Calendar schedules match local wall-clock time in their zone: a local time that a
// daylight-saving change skips does not fire that day, one that the change repeats fires at both
// occurrences. "@every" schedules fire a whole number of seconds (at least one) after the whole
// second they are counted from, whatever the zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "absl/time/time.h"
#include "base/error.h"

namespace backup_monitor {

class Schedule {
 public:
  // The first activation strictly after `after`, or nullopt when there is none: a calendar
  // schedule gives up once its search passes the year of `after` plus five (0 0 30 2 * never
  // fires). Cheap enough to call for every firing and for listing many activations.
  std::optional<absl::Time> Next(absl::Time after) const;

  // The zone in which a calendar schedule is matched: the prefix's zone, else the local zone the
  // expression was parsed with. Activations read as civil time in this zone fall on whole minutes.
  const absl::TimeZone& zone() const { return zone_; }

  // True for "@every", whose activations do not depend on the zone.
  bool is_interval() const { return interval_ > absl::ZeroDuration(); }
  // The interval of "@every" (whole seconds, at least one); zero for a calendar schedule.
  absl::Duration interval() const { return interval_; }

  // Whether both fire at the same times: the same zone, interval and fields, however written.
  bool operator==(const Schedule&) const = default;

 private:
  friend class ScheduleParser;

  std::optional<absl::Time> NextCalendar(absl::Time after) const;
  bool DayMatches(int day, absl::Weekday weekday) const;

  absl::TimeZone zone_;
  absl::Duration interval_ = absl::ZeroDuration();
  // One bit per allowed value, bit v for value v.
  uint64_t minutes_ = 0;
  uint64_t hours_ = 0;
  uint64_t days_of_month_ = 0;
  uint64_t months_ = 0;
  uint64_t days_of_week_ = 0;
  // Whether the day fields hold a "*" or "?" item without a step above 1. When either does, a day
  // must satisfy both fields; otherwise either field is enough.
  bool day_of_month_star_ = false;
  bool day_of_week_star_ = false;
};

// Parses `expr` (not trimmed). Expressions without a zone prefix, and the prefix "Local", are
// matched in `local`. The error is the parse error itself, for example "empty spec string" or
// "end of range (7) above maximum (6): 7"; ParseCrontab puts "invalid crontab expression: " in
// front of it.
Result<Schedule> ParseSchedule(std::string_view expr, absl::TimeZone local);

// The same, in the process's local zone (TZ included) as it is now.
Result<Schedule> ParseSchedule(std::string_view expr);

}  // namespace backup_monitor
