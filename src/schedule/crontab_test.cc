#include "schedule/crontab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "schedule/scheduler.h"

namespace backup_monitor {
namespace {

TEST(CrontabTest, RefusalNamesTheExpressionAndKeepsTheParseError) {
  struct Case {
    std::string expr;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"", "empty spec string"},
      {"0 5 * * 7", "end of range (7) above maximum (6): 7"},
      {"@Daily", "unrecognized descriptor: @Daily"},
      {"TZ=Nowhere/City 0 5 * * *",
       "provided bad location Nowhere/City: unknown time zone Nowhere/City"},
      {"TZ=UTC", "missing expression after time zone prefix: TZ=UTC"},
  };
  for (const auto& c : cases) {
    auto got = ParseCrontab(c.expr);
    ASSERT_FALSE(got.has_value()) << c.expr;
    EXPECT_EQ(got.error().text(), "invalid crontab expression: " + c.cause) << c.expr;
    ASSERT_NE(got.error().cause(), nullptr) << c.expr;
    EXPECT_EQ(got.error().cause()->text(), c.cause) << c.expr;
  }
}

TEST(CrontabTest, ExpressionsWithoutAZoneAreMatchedInTheClocksLocalZone) {
  absl::TimeZone tokyo;
  ASSERT_TRUE(absl::LoadTimeZone("Asia/Tokyo", &tokyo));
  const FakeClock clock(absl::UnixEpoch(), tokyo);
  auto local = ParseCrontab("0 9 * * *", clock);
  ASSERT_TRUE(local.has_value()) << local.error().text();
  EXPECT_EQ(local->zone(), tokyo);
  auto prefixed = ParseCrontab("CRON_TZ=UTC 0 9 * * *", clock);
  ASSERT_TRUE(prefixed.has_value()) << prefixed.error().text();
  EXPECT_EQ(prefixed->zone(), absl::UTCTimeZone());
}

TEST(CrontabTest, AcceptedExpressionBuildsARealScheduler) {
  for (const std::string expr : {"0 0 * * *", "  0 5 * * 1-5 ", "CRON_TZ=Asia/Tokyo 0 9 * * *",
                                 "@every 1.5s", "0 0 30 2 *", ",,, * * * *"}) {
    auto schedule = ParseCrontab(expr);
    ASSERT_TRUE(schedule.has_value()) << expr << ": " << schedule.error().text();
    // Started and dropped at once: its thread sleeps until the first activation, far ahead,
    // and is joined without any run.
    ElapsedTimeSleeper sleeper;
    Scheduler scheduler(
        std::move(*schedule), [] {}, SystemClock(), sleeper);
    scheduler.Start();
    scheduler.Start();
  }
}

}  // namespace
}  // namespace backup_monitor
