// The alert rate limiter: remembers, per key, when alerts were let through (on the monotonic
// clock, for the last 24 hours) and refuses an alert once any rule's limit is reached.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "config/config.h"

namespace backup_monitor {

class memoryRateLimiter {
 public:
  explicit memoryRateLimiter(const Clock& clock = SystemClock()) : clock_(clock) {}
  memoryRateLimiter(const memoryRateLimiter&) = delete;
  memoryRateLimiter& operator=(const memoryRateLimiter&) = delete;

  // Whether an alert under `key` may go out now. A yes is recorded; a no leaves the history as it
  // was. A rule whose period does not read as a duration is ignored; with no usable rule every
  // alert passes. One decision holds the lock from start to end and does nothing else under it.
  bool Allow(const std::string& key, const std::vector<RateLimitRule>& rules);

 private:
  using Instant = std::chrono::steady_clock::time_point;

  const Clock& clock_;
  std::mutex mu_;                                       // guards events_
  std::map<std::string, std::vector<Instant>> events_;  // let-through instants, oldest first
};

// The one process-wide limiter, shared by all check runs.
memoryRateLimiter& limiter();

}  // namespace backup_monitor
