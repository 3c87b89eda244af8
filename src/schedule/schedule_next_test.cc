#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedule/schedule.h"
#include "schedule/test_times.h"

namespace backup_monitor {
namespace {

// The next `n` activations after `from`, each as local time in the schedule's zone with its UTC
// offset, "none" once there is no further one.
std::vector<std::string> Activations(const std::string& expr, const std::string& from, int n,
                                     absl::TimeZone local = absl::UTCTimeZone()) {
  std::vector<std::string> out;
  auto schedule = ParseSchedule(expr, local);
  if (!schedule) {
    out.push_back("error: " + schedule.error().text());
    return out;
  }
  absl::Time t = At(from);
  for (int i = 0; i < n; ++i) {
    auto next = schedule->Next(t);
    if (!next) {
      out.push_back("none");
      break;
    }
    out.push_back(absl::FormatTime("%Y-%m-%d %a %H:%M:%S %Ez", *next, schedule->zone()));
    t = *next;
  }
  return out;
}

struct Sequence {
  std::string expr;
  std::string from;
  std::vector<std::string> activations;
};

void ExpectSequences(const std::vector<Sequence>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(Activations(c.expr, c.from, static_cast<int>(c.activations.size())), c.activations)
        << c.expr << " after " << c.from;
  }
}

TEST(ScheduleNextTest, FieldsListsRangesAndSteps) {
  ExpectSequences({
      // Strictly after the moment, on whole minutes.
      {"* * * * *",
       "2026-01-01T10:00:00Z",
       {"2026-01-01 Thu 10:01:00 +00:00", "2026-01-01 Thu 10:02:00 +00:00"}},
      {"* * * * *", "2026-01-01T09:59:59.5Z", {"2026-01-01 Thu 10:00:00 +00:00"}},
      {"5/15 * * * *",
       "2026-01-01T00:00:00Z",
       {"2026-01-01 Thu 00:05:00 +00:00", "2026-01-01 Thu 00:20:00 +00:00",
        "2026-01-01 Thu 00:35:00 +00:00", "2026-01-01 Thu 00:50:00 +00:00",
        "2026-01-01 Thu 01:05:00 +00:00"}},
      // *-5 reads as *.
      {"*-5 0 1 1 *",
       "2025-12-31T23:59:30Z",
       {"2026-01-01 Thu 00:00:00 +00:00", "2026-01-01 Thu 00:01:00 +00:00"}},
      {"? ? ? ? ?", "2026-01-01T00:00:00Z", {"2026-01-01 Thu 00:01:00 +00:00"}},
      // Leading plus and zeros, empty list items, steps over hours.
      {"+05 0,,012 * * *",
       "2026-01-01T00:00:00Z",
       {"2026-01-01 Thu 00:05:00 +00:00", "2026-01-01 Thu 12:05:00 +00:00",
        "2026-01-02 Fri 00:05:00 +00:00"}},
      {"0-59/30 */8 * * *",
       "2026-01-01T00:00:00Z",
       {"2026-01-01 Thu 00:30:00 +00:00", "2026-01-01 Thu 08:00:00 +00:00",
        "2026-01-01 Thu 08:30:00 +00:00", "2026-01-01 Thu 16:00:00 +00:00"}},
      // Names in any letter case.
      {"0 0 * * MON-fri",
       "2026-01-02T00:00:00Z",
       {"2026-01-05 Mon 00:00:00 +00:00", "2026-01-06 Tue 00:00:00 +00:00",
        "2026-01-07 Wed 00:00:00 +00:00", "2026-01-08 Thu 00:00:00 +00:00",
        "2026-01-09 Fri 00:00:00 +00:00", "2026-01-12 Mon 00:00:00 +00:00"}},
      {"0 0 1 JAN,jUl *",
       "2026-01-01T00:00:00Z",
       {"2026-07-01 Wed 00:00:00 +00:00", "2027-01-01 Fri 00:00:00 +00:00"}},
      {"59 23 31 12 *", "2026-01-01T00:00:00Z", {"2026-12-31 Thu 23:59:00 +00:00"}},
      {"0 0 31 * *",
       "2026-01-01T00:00:00Z",
       {"2026-01-31 Sat 00:00:00 +00:00", "2026-03-31 Tue 00:00:00 +00:00",
        "2026-05-31 Sun 00:00:00 +00:00", "2026-07-31 Fri 00:00:00 +00:00",
        "2026-08-31 Mon 00:00:00 +00:00"}},
      {"0 0 29 2 *",
       "2026-01-01T00:00:00Z",
       {"2028-02-29 Tue 00:00:00 +00:00", "2032-02-29 Sun 00:00:00 +00:00"}},
  });
}

TEST(ScheduleNextTest, DayOfMonthAndDayOfWeek) {
  ExpectSequences({
      // Neither day field a wildcard: either one is enough.
      {"0 0 13 * 5",
       "2026-04-01T00:00:00Z",
       {"2026-04-03 Fri 00:00:00 +00:00", "2026-04-10 Fri 00:00:00 +00:00",
        "2026-04-13 Mon 00:00:00 +00:00", "2026-04-17 Fri 00:00:00 +00:00"}},
      {"0 0 */2 * 5",
       "2026-04-01T00:00:00Z",
       {"2026-04-03 Fri 00:00:00 +00:00", "2026-04-05 Sun 00:00:00 +00:00",
        "2026-04-07 Tue 00:00:00 +00:00", "2026-04-09 Thu 00:00:00 +00:00",
        "2026-04-10 Fri 00:00:00 +00:00", "2026-04-11 Sat 00:00:00 +00:00"}},
      {"0 0 1-31 * 5",
       "2026-04-01T00:00:00Z",
       {"2026-04-02 Thu 00:00:00 +00:00", "2026-04-03 Fri 00:00:00 +00:00",
        "2026-04-04 Sat 00:00:00 +00:00"}},
      // One of them a wildcard (a step of 1 keeps the flag): both must hold.
      {"0 0 13 * *",
       "2026-04-01T00:00:00Z",
       {"2026-04-13 Mon 00:00:00 +00:00", "2026-05-13 Wed 00:00:00 +00:00"}},
      {"0 0 * * 5",
       "2026-04-01T00:00:00Z",
       {"2026-04-03 Fri 00:00:00 +00:00", "2026-04-10 Fri 00:00:00 +00:00"}},
      {"0 0 */1 * 5",
       "2026-04-01T00:00:00Z",
       {"2026-04-03 Fri 00:00:00 +00:00", "2026-04-10 Fri 00:00:00 +00:00"}},
      {"0 0 13 * ?", "2026-04-01T00:00:00Z", {"2026-04-13 Mon 00:00:00 +00:00"}},
      {"0 0 13 2 *-3", "2026-01-01T00:00:00Z", {"2026-02-13 Fri 00:00:00 +00:00"}},
      {"0 0 13 * sun",
       "2026-04-01T00:00:00Z",
       {"2026-04-05 Sun 00:00:00 +00:00", "2026-04-12 Sun 00:00:00 +00:00",
        "2026-04-13 Mon 00:00:00 +00:00"}},
  });
}

TEST(ScheduleNextTest, Descriptors) {
  ExpectSequences({
      {"@yearly",
       "2026-03-01T00:00:00Z",
       {"2027-01-01 Fri 00:00:00 +00:00", "2028-01-01 Sat 00:00:00 +00:00"}},
      {"@annually", "2026-03-01T00:00:00Z", {"2027-01-01 Fri 00:00:00 +00:00"}},
      {"@monthly",
       "2026-03-01T00:00:00Z",
       {"2026-04-01 Wed 00:00:00 +00:00", "2026-05-01 Fri 00:00:00 +00:00"}},
      {"@weekly",
       "2026-03-01T00:00:00Z",
       {"2026-03-08 Sun 00:00:00 +00:00", "2026-03-15 Sun 00:00:00 +00:00"}},
      {"@daily", "2026-03-01T00:00:00Z", {"2026-03-02 Mon 00:00:00 +00:00"}},
      {"@midnight", "2026-03-01T12:00:00Z", {"2026-03-02 Mon 00:00:00 +00:00"}},
      {"@hourly",
       "2026-03-01T12:00:00Z",
       {"2026-03-01 Sun 13:00:00 +00:00", "2026-03-01 Sun 14:00:00 +00:00"}},
      {"CRON_TZ=Asia/Tokyo @daily", "2026-03-01T12:00:00Z", {"2026-03-02 Mon 00:00:00 +09:00"}},
  });
}

TEST(ScheduleNextTest, NoActivationWithinFiveYears) {
  ExpectSequences({
      {"0 0 30 2 *", "2026-01-01T00:00:00Z", {"none"}},
      {"0 0 31 4 *", "2026-01-01T00:00:00Z", {"none"}},
      {",,, * * * *", "2026-01-01T00:00:00Z", {"none"}},
      {"0 0 , * ,", "2026-01-01T00:00:00Z", {"none"}},
      // The next 29 February after 2096 is in 2104: more than five years on from 2096, but
      // within them from 2099.
      {"0 0 29 2 *", "2096-03-01T00:00:00Z", {"none"}},
      {"0 0 29 2 *", "2099-03-01T00:00:00Z", {"2104-02-29 Fri 00:00:00 +00:00"}},
      // The year of the search is the zone's: at 2098-12-31T15:00Z it is already 2099 in Tokyo.
      {"0 0 29 2 *", "2098-12-31T15:00:00Z", {"none"}},
      {"CRON_TZ=Asia/Tokyo 0 0 29 2 *", "2098-12-31T14:59:58Z", {"none"}},
      {"CRON_TZ=Asia/Tokyo 0 0 29 2 *", "2098-12-31T15:00:00Z", {"2104-02-29 Fri 00:00:00 +09:00"}},
  });
}

TEST(ScheduleNextTest, ZonesAndLocalTime) {
  ExpectSequences({
      {"CRON_TZ=Asia/Tokyo 0 9 * * *",
       "2026-01-01T00:00:00Z",
       {"2026-01-02 Fri 09:00:00 +09:00", "2026-01-03 Sat 09:00:00 +09:00"}},
      {"TZ= 0 5 * * *", "2026-01-01T00:00:00Z", {"2026-01-01 Thu 05:00:00 +00:00"}},
  });
  const absl::TimeZone berlin = Zone("Europe/Berlin");
  EXPECT_EQ(Activations("0 5 * * *", "2026-01-01T00:00:00Z", 1, berlin),
            std::vector<std::string>{"2026-01-01 Thu 05:00:00 +01:00"});
  EXPECT_EQ(Activations("TZ= 0 5 * * *", "2026-01-01T00:00:00Z", 1, berlin),
            std::vector<std::string>{"2026-01-01 Thu 05:00:00 +00:00"});
  EXPECT_EQ(Activations("TZ=Local 0 5 * * *", "2026-01-01T00:00:00Z", 1, berlin),
            std::vector<std::string>{"2026-01-01 Thu 05:00:00 +01:00"});
}

TEST(ScheduleNextTest, ClocksPutForwardSkipTheMissingLocalTimes) {
  ExpectSequences({
      // New York: 02:00 became 03:00 on 8 March 2026.
      {"CRON_TZ=America/New_York 30 2 * * *",
       "2026-03-06T12:00:00Z",
       {"2026-03-07 Sat 02:30:00 -05:00", "2026-03-09 Mon 02:30:00 -04:00"}},
      {"CRON_TZ=America/New_York 0 * * * *",
       "2026-03-08T05:00:00Z",
       {"2026-03-08 Sun 01:00:00 -05:00", "2026-03-08 Sun 03:00:00 -04:00",
        "2026-03-08 Sun 04:00:00 -04:00"}},
      {"CRON_TZ=America/New_York 59 1,2,3 * * *",
       "2026-03-08T05:00:00Z",
       {"2026-03-08 Sun 01:59:00 -05:00", "2026-03-08 Sun 03:59:00 -04:00",
        "2026-03-09 Mon 01:59:00 -04:00"}},
      // Berlin: 02:00 became 03:00 on 29 March 2026.
      {"TZ=Europe/Berlin * 2 * * *",
       "2026-03-28T22:00:00Z",
       {"2026-03-30 Mon 02:00:00 +02:00", "2026-03-30 Mon 02:01:00 +02:00"}},
      {"TZ=Europe/Berlin 0 0 * * *",
       "2026-03-28T12:00:00Z",
       {"2026-03-29 Sun 00:00:00 +01:00", "2026-03-30 Mon 00:00:00 +02:00"}},
      // Lord Howe Island puts its clocks forward by half an hour, from 02:00 to 02:30.
      {"TZ=Australia/Lord_Howe 15,45 2 * * *",
       "2026-10-03T12:00:00Z",
       {"2026-10-04 Sun 02:45:00 +11:00", "2026-10-05 Mon 02:15:00 +11:00"}},
      // Sao Paulo put midnight forward to 01:00 on 4 November 2018: that day has no 00:00.
      {"TZ=America/Sao_Paulo 0 0 * * *",
       "2018-11-02T12:00:00Z",
       {"2018-11-03 Sat 00:00:00 -03:00", "2018-11-05 Mon 00:00:00 -02:00"}},
      {"TZ=America/Sao_Paulo 0 1 * * *",
       "2018-11-03T12:00:00Z",
       {"2018-11-04 Sun 01:00:00 -02:00", "2018-11-05 Mon 01:00:00 -02:00"}},
  });
}

TEST(ScheduleNextTest, ClocksPutBackRepeatTheLocalTimesTwice) {
  ExpectSequences({
      // New York: 02:00 became 01:00 again on 1 November 2026.
      {"CRON_TZ=America/New_York 30 1 * * *",
       "2026-10-31T12:00:00Z",
       {"2026-11-01 Sun 01:30:00 -04:00", "2026-11-01 Sun 01:30:00 -05:00",
        "2026-11-02 Mon 01:30:00 -05:00"}},
      {"CRON_TZ=America/New_York 0 * * * *",
       "2026-11-01T03:30:00Z",
       {"2026-11-01 Sun 00:00:00 -04:00", "2026-11-01 Sun 01:00:00 -04:00",
        "2026-11-01 Sun 01:00:00 -05:00", "2026-11-01 Sun 02:00:00 -05:00"}},
      // Berlin: 03:00 became 02:00 again on 25 October 2026.
      {"TZ=Europe/Berlin 0,59 2 * * *",
       "2026-10-24T12:00:00Z",
       {"2026-10-25 Sun 02:00:00 +02:00", "2026-10-25 Sun 02:59:00 +02:00",
        "2026-10-25 Sun 02:00:00 +01:00", "2026-10-25 Sun 02:59:00 +01:00",
        "2026-10-26 Mon 02:00:00 +01:00"}},
      // A moment inside the repeated hour's second pass still sees the rest of that pass.
      {"TZ=Europe/Berlin 45 2 * * *",
       "2026-10-25T01:10:00Z",
       {"2026-10-25 Sun 02:45:00 +01:00", "2026-10-26 Mon 02:45:00 +01:00"}},
      {"TZ=Europe/Berlin 30 3 * * *",
       "2026-10-24T12:00:00Z",
       {"2026-10-25 Sun 03:30:00 +01:00", "2026-10-26 Mon 03:30:00 +01:00"}},
      // Lord Howe Island puts its clocks back by half an hour, from 02:00 to 01:30.
      {"TZ=Australia/Lord_Howe 15,45 1 * * *",
       "2026-04-04T12:00:00Z",
       {"2026-04-05 Sun 01:15:00 +11:00", "2026-04-05 Sun 01:45:00 +11:00",
        "2026-04-05 Sun 01:45:00 +10:30", "2026-04-06 Mon 01:15:00 +10:30"}},
  });
}

TEST(ScheduleNextTest, EveryCountsFromTheWholeSecond) {
  auto every = ParseSchedule("@every 90s", absl::UTCTimeZone());
  ASSERT_TRUE(every.has_value());
  EXPECT_EQ(every->Next(At("2026-01-01T10:00:00.3Z")), At("2026-01-01T10:01:30Z"));
  EXPECT_EQ(every->Next(At("2026-01-01T10:01:30.001Z")), At("2026-01-01T10:03:00Z"));
  EXPECT_EQ(every->Next(At("2026-01-01T10:00:00Z")), At("2026-01-01T10:01:30Z"));

  // A zone prefix changes nothing, not even across a change of the clocks.
  auto zoned = ParseSchedule("CRON_TZ=America/New_York @every 1h", absl::UTCTimeZone());
  ASSERT_TRUE(zoned.has_value());
  EXPECT_EQ(zoned->Next(At("2026-03-08T06:59:59.9Z")), At("2026-03-08T07:59:59Z"));

  auto half = ParseSchedule("@every 500ms", absl::UTCTimeZone());
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->Next(At("2026-01-01T10:00:00.9Z")), At("2026-01-01T10:00:01Z"));
}

}  // namespace
}  // namespace backup_monitor

namespace backup_monitor {
namespace {

// Around clock changes, the activations must be exactly the instants on a whole minute whose
// local time matches, found here by testing every minute.
TEST(ScheduleNextTest, AgreesWithAMinuteByMinuteScanAroundClockChanges) {
  struct Expr {
    std::string fields;
    bool (*matches)(const absl::CivilSecond&);
  };
  const std::vector<Expr> exprs = {
      {"30 2 * * *", [](const absl::CivilSecond& c) { return c.hour() == 2 && c.minute() == 30; }},
      {"0 * * * *", [](const absl::CivilSecond& c) { return c.minute() == 0; }},
      {"*/7 1-3 * * *",
       [](const absl::CivilSecond& c) {
         return c.hour() >= 1 && c.hour() <= 3 && c.minute() % 7 == 0;
       }},
      {"59 23 * * *",
       [](const absl::CivilSecond& c) { return c.hour() == 23 && c.minute() == 59; }},
      {"0 0 * * *", [](const absl::CivilSecond& c) { return c.hour() == 0 && c.minute() == 0; }},
      {"15,45 1,2 * * 0",
       [](const absl::CivilSecond& c) {
         return (c.hour() == 1 || c.hour() == 2) && (c.minute() == 15 || c.minute() == 45) &&
                absl::GetWeekday(c) == absl::Weekday::sunday;
       }},
  };
  struct Window {
    std::string zone;
    std::string from;  // three days are scanned from here
  };
  const std::vector<Window> windows = {
      {"America/New_York", "2026-03-07T00:00:00Z"},
      {"America/New_York", "2026-10-31T00:00:00Z"},
      {"Europe/Berlin", "2026-03-28T00:00:00Z"},
      {"Europe/Berlin", "2026-10-24T00:00:00Z"},
      {"Australia/Lord_Howe", "2026-04-04T00:00:00Z"},
      {"Australia/Lord_Howe", "2026-10-03T00:00:00Z"},
      {"America/Sao_Paulo", "2018-11-03T00:00:00Z"},
  };
  for (const Window& w : windows) {
    const absl::TimeZone zone = Zone(w.zone);
    const absl::Time begin = At(w.from);
    const absl::Time end = begin + absl::Hours(72);
    for (const Expr& e : exprs) {
      std::vector<absl::Time> scanned;
      for (absl::Time t = begin + absl::Minutes(1); t <= end; t += absl::Minutes(1)) {
        if (e.matches(absl::ToCivilSecond(t, zone))) scanned.push_back(t);
      }
      auto schedule = ParseSchedule("TZ=" + w.zone + " " + e.fields, absl::UTCTimeZone());
      ASSERT_TRUE(schedule.has_value());
      std::vector<absl::Time> found;
      for (auto t = schedule->Next(begin); t && *t <= end; t = schedule->Next(*t)) {
        found.push_back(*t);
      }
      EXPECT_EQ(found, scanned) << e.fields << " in " << w.zone << " from " << w.from;
    }
  }
}

}  // namespace
}  // namespace backup_monitor
