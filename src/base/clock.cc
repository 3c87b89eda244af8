#include "base/clock.h"

#include "absl/time/clock.h"

namespace backup_monitor {
namespace {

class RealClock : public Clock {
 public:
  absl::Time Now() const override { return absl::Now(); }
  // Read once, like the process's idea of local time in general: TZ and /etc/localtime as they
  // were at the first use. It also keeps every later call out of the zone cache's lock.
  absl::TimeZone LocalZone() const override {
    static const absl::TimeZone zone = absl::LocalTimeZone();
    return zone;
  }
  std::chrono::steady_clock::time_point Monotonic() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace backup_monitor
