#include "find/dates.h"

#include <gtest/gtest.h>

#include <string>

#include "absl/time/civil_time.h"
#include "base/testing/fake_clock.h"

namespace backup_monitor {
namespace {

absl::Time At(absl::CivilSecond when, absl::TimeZone zone) { return absl::FromCivil(when, zone); }

TEST(DatesTest, ReplacesEachPlaceholderAndLeavesOtherTextAlone) {
  const FakeClock clock(At(absl::CivilSecond(2025, 3, 5, 2, 0, 0), absl::UTCTimeZone()),
                        absl::UTCTimeZone());
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"/b/{YYYY}/{mm}/{dd}", "/b/2025/03/05"},
      {"full-{YYYY}{mm}{dd}-*.sql.gz", "full-20250305-*.sql.gz"},
      {"{dd}{dd}/{YYYY}{YYYY}", "0505/20252025"},
      // Only the exact, case-sensitive texts are placeholders.
      {"{yyyy}{MM}{DD}{YY}{m}{d}", "{yyyy}{MM}{DD}{YY}{m}{d}"},
      {"{{YYYY}}-{ mm }-{dd", "{2025}-{ mm }-{dd"},
      {"{YYYY{mm}}", "{YYYY03}"},
      {"[{}]*.sql", "[{}]*.sql"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceDates(c.text, clock), c.want) << c.text;
}

TEST(DatesTest, UsesTheLocalDateOfTheClocksZone) {
  // 23:30 UTC on 31 December is already 1 January in UTC+1 and still 31 December in UTC.
  const absl::Time instant = At(absl::CivilSecond(2024, 12, 31, 23, 30, 0), absl::UTCTimeZone());
  FakeClock clock(instant, absl::UTCTimeZone());
  EXPECT_EQ(todayStr(clock), "2024-12-31");
  EXPECT_EQ(ReplaceDates("{YYYY}/{mm}/{dd}", clock), "2024/12/31");
  clock.SetZone(absl::FixedTimeZone(3600));
  EXPECT_EQ(todayStr(clock), "2025-01-01");
  EXPECT_EQ(ReplaceDates("{YYYY}/{mm}/{dd}", clock), "2025/01/01");
}

TEST(DatesTest, EachCallReadsTheClockAgain) {
  FakeClock clock(At(absl::CivilSecond(2025, 3, 5, 23, 59, 59), absl::UTCTimeZone()),
                  absl::UTCTimeZone());
  EXPECT_EQ(ReplaceDates("{dd}", clock), "05");
  clock.Advance(absl::Seconds(1));
  EXPECT_EQ(ReplaceDates("{dd}", clock), "06");
  EXPECT_EQ(todayStr(clock), "2025-03-06");
}

TEST(DatesTest, PadsSmallYearsToFourDigits) {
  const FakeClock clock(At(absl::CivilSecond(987, 1, 2, 0, 0, 0), absl::UTCTimeZone()),
                        absl::UTCTimeZone());
  EXPECT_EQ(todayStr(clock), "0987-01-02");
  EXPECT_EQ(ReplaceDates("{YYYY}{mm}{dd}", clock), "09870102");
}

}  // namespace
}  // namespace backup_monitor
