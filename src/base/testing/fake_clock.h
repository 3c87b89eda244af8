// A clock that stands still until a test moves it. Tests only: header-only, so that nothing in the
// library the daemon links can reach it.
#pragma once

#include <chrono>

#include "absl/time/time.h"
#include "base/clock.h"

namespace backup_monitor {

class FakeClock : public Clock {
 public:
  FakeClock(absl::Time now, absl::TimeZone zone) : now_(now), zone_(zone) {}
  absl::Time Now() const override { return now_; }
  absl::TimeZone LocalZone() const override { return zone_; }
  // Follows the wall clock, so moving one moves the other.
  std::chrono::steady_clock::time_point Monotonic() const override {
    return std::chrono::steady_clock::time_point{} +
           absl::ToChronoNanoseconds(now_ - absl::UnixEpoch());
  }
  void Set(absl::Time now) { now_ = now; }
  void Advance(absl::Duration d) { now_ += d; }
  void SetZone(absl::TimeZone zone) { zone_ = zone; }

 private:
  absl::Time now_;
  absl::TimeZone zone_;
};

}  // namespace backup_monitor
