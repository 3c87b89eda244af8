// The clock seam. Everything that reads the time (log headers, today's date, date placeholders,
// file ages, notification timestamps, the rate limiter's windows) asks a Clock, so tests can
// put the process on any day, at any hour, in any zone, without waiting.
#pragma once

#include <chrono>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"

namespace backup_monitor {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time.
  virtual absl::Time Now() const = 0;
  // The process's local time zone (the system's, TZ included).
  virtual absl::TimeZone LocalZone() const = 0;
  // Monotonic time, for measuring elapsed time; never affected by setting the wall clock.
  virtual std::chrono::steady_clock::time_point Monotonic() const = 0;

  absl::CivilSecond LocalNow() const { return absl::ToCivilSecond(Now(), LocalZone()); }
};

// The real clocks of the machine.
const Clock& SystemClock();

}  // namespace backup_monitor
