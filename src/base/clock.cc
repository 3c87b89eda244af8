#include "base/clock.h"

#include "absl/time/clock.h"

namespace backup_monitor {
namespace {

class RealClock : public Clock {
 public:
  absl::Time Now() const override { return absl::Now(); }
  // Looked up on every call: the zone follows TZ and the system's setting as they are now.
  absl::TimeZone LocalZone() const override { return absl::LocalTimeZone(); }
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
