#include "notify/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/fake_clock.h"

namespace backup_monitor {
namespace {

struct Attempt {
  absl::Duration at;  // since the first attempt
  bool allowed;
};

struct LimiterCase {
  const char* name;
  std::vector<RateLimitRule> rules;
  std::vector<Attempt> attempts;
};

TEST(RateLimiterTest, DecidesEachAttemptByEveryRuleWithinTheLast24Hours) {
  using absl::Hours;
  using absl::Minutes;
  using absl::Nanoseconds;
  const LimiterCase cases[] = {
      {"one per hour, both ends of the window included",
       {{1, "1h"}},
       {{Hours(0), true},
        {Minutes(30), false},
        {Hours(1), false},
        {Hours(1) + Nanoseconds(1), true}}},
      {"two per hour and three per day",
       {{2, "1h"}, {3, "24h"}},
       {{Hours(0), true},
        {Minutes(10), true},
        {Minutes(20), false},
        {Minutes(75), true},
        {Minutes(150), false}}},
      {"an alert exactly 24 hours old no longer counts, even under 24h",
       {{1, "24h"}},
       {{Hours(0), true}, {Hours(24) - Nanoseconds(1), false}, {Hours(24), true}}},
      {"a period beyond a day acts as a day",
       {{1, "168h"}},
       {{Hours(0), true}, {Hours(23), false}, {Hours(24), true}}},
      {"max 0 refuses everything", {{0, "1h"}}, {{Hours(0), false}, {Hours(48), false}}},
      {"negative max refuses everything", {{-1, "1m"}}, {{Hours(0), false}}},
      {"a negative period counts nothing", {{1, "-1h"}}, {{Hours(0), true}, {Hours(0), true}}},
      {"unreadable periods are ignored, the other rules decide",
       {{0, "1d"}, {0, "1 h"}, {0, ""}, {1, "1h"}},
       {{Hours(0), true}, {Minutes(1), false}}},
      {"only unreadable rules: every alert passes",
       {{0, "1d"}},
       {{Hours(0), true}, {Hours(0), true}}},
      {"no rules", {}, {{Hours(0), true}, {Hours(0), true}, {Minutes(1), true}}},
  };
  for (const LimiterCase& c : cases) {
    FakeClock clock(absl::UnixEpoch() + absl::Hours(1000), absl::UTCTimeZone());
    const absl::Time start = clock.Now();
    memoryRateLimiter limiter(clock);
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      clock.Set(start + c.attempts[i].at);
      EXPECT_EQ(limiter.Allow("db1-backup", c.rules), c.attempts[i].allowed)
          << c.name << ", attempt " << i + 1;
    }
  }
}

TEST(RateLimiterTest, RefusalsAreNotRecordedAndKeysAreSeparate) {
  FakeClock clock(absl::UnixEpoch() + absl::Hours(1000), absl::UTCTimeZone());
  const absl::Time start = clock.Now();
  memoryRateLimiter limiter(clock);
  const std::vector<RateLimitRule> rules = {{1, "1h"}};
  EXPECT_TRUE(limiter.Allow("a-x", rules));
  EXPECT_TRUE(limiter.Allow("b-x", rules));
  // Refused attempts at 0:59 must not push the window: 1:00:00.000000001 is free again.
  clock.Set(start + absl::Minutes(59));
  EXPECT_FALSE(limiter.Allow("a-x", rules));
  clock.Set(start + absl::Hours(1) + absl::Nanoseconds(1));
  EXPECT_TRUE(limiter.Allow("a-x", rules));
}

TEST(RateLimiterConcurrencyTest, ManyThreadsUnderMaxOneLetExactlyOneThrough) {
  memoryRateLimiter limiter;  // the real monotonic clock
  const std::vector<RateLimitRule> rules = {{1, "1h"}};
  std::atomic<int> allowed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int j = 0; j < 50; ++j) {
        if (limiter.Allow("db1-backup", rules)) ++allowed;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 1);
}

}  // namespace
}  // namespace backup_monitor
