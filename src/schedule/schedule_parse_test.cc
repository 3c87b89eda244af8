#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedule/schedule.h"

namespace backup_monitor {
namespace {

struct Refused {
  std::string expr;
  std::string error;
};

TEST(ScheduleParseTest, RefusesWithTheFirstFaultInOrder) {
  const std::string bad_int = ": strconv.Atoi: parsing ";
  const std::vector<Refused> cases = {
      {"", "empty spec string"},
      // Field count: runs of any white space separate, the fields are shown with single blanks.
      {"0 0 5 * * *", "expected exactly 5 fields, found 6: [0 0 5 * * *]"},
      {"  0\t 5 \n* *  ", "expected exactly 5 fields, found 4: [0 5 * *]"},
      {" ", "expected exactly 5 fields, found 0: []"},
      {"0\u00a05 * * * *", "expected exactly 5 fields, found 6: [0 5 * * * *]"},
      {" @daily", "expected exactly 5 fields, found 1: [@daily]"},
      // Descriptors are matched exactly.
      {"@Daily", "unrecognized descriptor: @Daily"},
      {"@daily ", "unrecognized descriptor: @daily "},
      {"@every", "unrecognized descriptor: @every"},
      {"@every 1d",
       R"(failed to parse duration @every 1d: time: unknown unit "d" in duration "1d")"},
      {"@every 5", R"(failed to parse duration @every 5: time: missing unit in duration "5")"},
      {"@every ", R"(failed to parse duration @every : time: invalid duration "")"},
      {"@every  5s", R"(failed to parse duration @every  5s: time: invalid duration " 5s")"},
      // 1: the first value of a range.
      {"x 5 * * *", "failed to parse int from x" + bad_int + R"("x": invalid syntax)"},
      {"-5 * * * *", "failed to parse int from " + bad_int + R"("": invalid syntax)"},
      {"*x * * * *", "failed to parse int from *x" + bad_int + R"("*x": invalid syntax)"},
      {"+ * * * *", "failed to parse int from +" + bad_int + R"("+": invalid syntax)"},
      {"0x1 * * * *", "failed to parse int from 0x1" + bad_int + R"("0x1": invalid syntax)"},
      {"\x01 * * * *", "failed to parse int from \x01" + bad_int + R"("\x01": invalid syntax)"},
      {"99999999999999999999 * * * *", "failed to parse int from 99999999999999999999" + bad_int +
                                           R"("99999999999999999999": value out of range)"},
      {"0 0 * * monday",
       "failed to parse int from monday" + bad_int + R"("monday": invalid syntax)"},
      {"jan 0 * * *", "failed to parse int from jan" + bad_int + R"("jan": invalid syntax)"},
      {"0 0 * sun *", "failed to parse int from sun" + bad_int + R"("sun": invalid syntax)"},
      // 2: hyphens, before the second value is read; a wildcard ignores what follows it.
      {"1-x-3 * * * *", "too many hyphens: 1-x-3"},
      // 3: the second value, before the slashes are counted.
      {"1-x/2/3 * * * *", "failed to parse int from x" + bad_int + R"("x": invalid syntax)"},
      // 4: slashes, before the step is read.
      {"*/x/y * * * *", "too many slashes: */x/y"},
      // 5: the step.
      {"*/x * * * *", "failed to parse int from x" + bad_int + R"("x": invalid syntax)"},
      {"70-80/-1 * * * *", "negative number (-1) not allowed: -1"},
      // 6 to 9: the range against the field's bounds, then the step's value.
      {"0 0 0 * *", "beginning of range (0) below minimum (1): 0"},
      {"0 0 * 0-3/0 *", "beginning of range (0) below minimum (1): 0-3/0"},
      {"0 5 * * 7", "end of range (7) above maximum (6): 7"},
      {"60 * * * *", "end of range (60) above maximum (59): 60"},
      {"0 24 * * *", "end of range (24) above maximum (23): 24"},
      {"0 0 32 * *", "end of range (32) above maximum (31): 32"},
      {"0 0 * 13 *", "end of range (13) above maximum (12): 13"},
      {"0 0-99/0 * * *", "end of range (99) above maximum (23): 0-99/0"},
      {"5-1 * * * *", "beginning of range (5) beyond end of range (1): 5-1"},
      {"70/5 * * * *", "beginning of range (70) beyond end of range (59): 70/5"},
      {"0 0 * * mon-sun", "beginning of range (1) beyond end of range (0): mon-sun"},
      {"5-1/0 * * * *", "beginning of range (5) beyond end of range (1): 5-1/0"},
      {"*/0 * * * *", "step of range should be a positive number: */0"},
      {"1/-0 * * * *", "step of range should be a positive number: 1/-0"},
      // Fields are checked from minute to day of week, items from left to right.
      {"1,x,61 99 * * *", "failed to parse int from x" + bad_int + R"("x": invalid syntax)"},
      {"0 99 x * *", "end of range (99) above maximum (23): 99"},
      {"0 0 * * 8,x", "end of range (8) above maximum (6): 8"},
      // Zone prefixes.
      {"TZ=Nowhere/City 0 5 * * *",
       "provided bad location Nowhere/City: unknown time zone Nowhere/City"},
      {"CRON_TZ=../etc/passwd 0 5 * * *",
       "provided bad location ../etc/passwd: time: invalid location name"},
      {"TZ=Europe/../UTC 0 5 * * *",
       "provided bad location Europe/../UTC: time: invalid location name"},
      {"TZ=/usr/share/zoneinfo/UTC 0 5 * * *",
       "provided bad location /usr/share/zoneinfo/UTC: time: invalid location name"},
      {"TZ=\\UTC 0 5 * * *", "provided bad location \\UTC: time: invalid location name"},
      // Not zone names, though the zone loader has its own ways to read them.
      {"TZ=file:/usr/share/zoneinfo/UTC 0 5 * * *",
       "provided bad location file:/usr/share/zoneinfo/UTC: unknown time zone "
       "file:/usr/share/zoneinfo/UTC"},
      {"TZ=Fixed/UTC+03:00:00 0 5 * * *",
       "provided bad location Fixed/UTC+03:00:00: unknown time zone Fixed/UTC+03:00:00"},
      {"TZ=America 0 5 * * *", "provided bad location America: unknown time zone America"},
      {"TZ=utc 0 5 * * *", "provided bad location utc: unknown time zone utc"},
      {"TZ=UTC\t0 5 * * *", "provided bad location UTC\t0: unknown time zone UTC\t0"},
      {"TZ=UTC", "missing expression after time zone prefix: TZ=UTC"},
      {"TZ=UTC ", "expected exactly 5 fields, found 0: []"},
      {"tz=UTC 0 5 * * *", "expected exactly 5 fields, found 6: [tz=UTC 0 5 * * *]"},
      {"TZ=UTC @every 1x",
       R"(failed to parse duration @every 1x: time: unknown unit "x" in duration "1x")"},
      {"CRON_TZ=Asia/Tokyo  0 5 * * 7", "end of range (7) above maximum (6): 7"},
  };
  for (const auto& c : cases) {
    auto got = ParseSchedule(c.expr, absl::UTCTimeZone());
    ASSERT_FALSE(got.has_value()) << c.expr;
    EXPECT_EQ(got.error().text(), c.error) << c.expr;
  }
}

TEST(ScheduleParseTest, KeepsTheCauseOfZoneAndDurationFaults) {
  auto zone = ParseSchedule("TZ=Mars/Olympus 0 5 * * *", absl::UTCTimeZone());
  ASSERT_FALSE(zone.has_value());
  ASSERT_NE(zone.error().cause(), nullptr);
  EXPECT_EQ(zone.error().cause()->text(), "unknown time zone Mars/Olympus");

  auto every = ParseSchedule("@every 1w", absl::UTCTimeZone());
  ASSERT_FALSE(every.has_value());
  ASSERT_NE(every.error().cause(), nullptr);
  EXPECT_EQ(every.error().cause()->text(), R"(time: unknown unit "w" in duration "1w")");
}

TEST(ScheduleParseTest, ZoneOfTheExpression) {
  const absl::TimeZone berlin = [] {
    absl::TimeZone z;
    EXPECT_TRUE(absl::LoadTimeZone("Europe/Berlin", &z));
    return z;
  }();
  struct Case {
    std::string expr;
    std::string zone;
  };
  const std::vector<Case> cases = {
      {"0 5 * * *", "Europe/Berlin"},  // no prefix: the local zone
      {"TZ= 0 5 * * *", "UTC"},
      {"TZ=UTC 0 5 * * *", "UTC"},
      {"TZ=Local 0 5 * * *", "Europe/Berlin"},
      {"CRON_TZ=Asia/Tokyo 0 9 * * *", "Asia/Tokyo"},
      {"TZ=America/New_York   @daily  ", "America/New_York"},
      {"TZ=US/Eastern 0 5 * * *", "US/Eastern"},
  };
  for (const auto& c : cases) {
    auto got = ParseSchedule(c.expr, berlin);
    ASSERT_TRUE(got.has_value()) << c.expr << ": " << got.error().text();
    EXPECT_EQ(got->zone().name(), c.zone) << c.expr;
    EXPECT_FALSE(got->is_interval());
  }
}

TEST(ScheduleParseTest, EveryRoundsDownToWholeSecondsWithOneSecondAtLeast) {
  struct Case {
    std::string expr;
    absl::Duration interval;
  };
  const std::vector<Case> cases = {
      {"@every 90s", absl::Seconds(90)},         {"@every 1h30m", absl::Minutes(90)},
      {"@every 1.5s", absl::Seconds(1)},         {"@every 2.999s", absl::Seconds(2)},
      {"@every 500ms", absl::Seconds(1)},        {"@every 0", absl::Seconds(1)},
      {"@every -5m", absl::Seconds(1)},          {"TZ=Asia/Tokyo @every 1m", absl::Minutes(1)},
      {"@every 2562047h", absl::Hours(2562047)},
  };
  for (const auto& c : cases) {
    auto got = ParseSchedule(c.expr, absl::UTCTimeZone());
    ASSERT_TRUE(got.has_value()) << c.expr << ": " << got.error().text();
    EXPECT_TRUE(got->is_interval()) << c.expr;
    EXPECT_EQ(got->interval(), c.interval) << c.expr;
  }
}

}  // namespace
}  // namespace backup_monitor
