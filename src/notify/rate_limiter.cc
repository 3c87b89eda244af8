#include "notify/rate_limiter.h"

namespace backup_monitor {

bool memoryRateLimiter::Allow(const std::string& key, const std::vector<RateLimitRule>& rules) {
  std::lock_guard lock(mu_);
  const Instant now = clock_.Monotonic();
  const Instant cutoff = now - std::chrono::hours(24);

  std::vector<Instant> valid;
  if (auto it = events_.find(key); it != events_.end()) {
    for (Instant t : it->second) {
      if (t > cutoff) valid.push_back(t);
    }
  }

  for (const RateLimitRule& rule : rules) {
    if (!rule.Window) continue;
    int64_t count = 0;
    for (Instant t : valid) {
      if (now - t <= *rule.Window) ++count;
    }
    if (count >= rule.Max) return false;
  }

  valid.push_back(now);
  events_[key] = std::move(valid);
  return true;
}

memoryRateLimiter& limiter() {
  // Made on first use and never destroyed: check runs on detached threads may still ask at exit.
  static memoryRateLimiter* const instance = new memoryRateLimiter();
  return *instance;
}

}  // namespace backup_monitor
