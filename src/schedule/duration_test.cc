#include "schedule/duration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace backup_monitor {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;

struct Accepted {
  std::string text;
  int64_t nanos;
};

TEST(DurationTest, ReadsEveryForm) {
  const std::vector<Accepted> cases = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"90s", 90 * kSecond},
      {"30m", 30 * kMinute},
      {"1h30m", 90 * kMinute},
      {"1.5h", 90 * kMinute},
      {"90m", 90 * kMinute},
      {"1h1m1s1ms1us1ns", kHour + kMinute + kSecond + 1'000'000 + 1'000 + 1},
      {"2\u00b5s", 2'000},  // micro sign
      {"2\u03bcs", 2'000},  // Greek small mu
      {"500ms", 500'000'000},
      {".5s", kSecond / 2},
      {"5.s", 5 * kSecond},
      {"-1.5s", -1'500'000'000},
      {"+2m", 2 * kMinute},
      {"0s", 0},
      {"00010s", 10 * kSecond},
      {"1s1s", 2 * kSecond},
      // A fraction becomes whole nanoseconds; what lies below one is dropped, not rounded.
      {"1.9999999999ns", 1},
      {"0.1234567891s", 123'456'789},
      {"1.0000000000000000000000001h", kHour},
      // The largest duration there is, written several ways.
      {"9223372036854775807ns", INT64_MAX},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-9223372036854775807ns", -INT64_MAX},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.nanos) << c.text;
  }
}

struct Refused {
  std::string text;
  std::string reason;
};

TEST(DurationTest, RefusesWithTheReadersReason) {
  const std::vector<Refused> cases = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"+", R"(time: invalid duration "+")"},
      {".s", R"(time: invalid duration ".s")"},
      {"s", R"(time: invalid duration "s")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"--1s", R"(time: invalid duration "--1s")"},
      {"1h-1m", R"(time: unknown unit "h-" in duration "1h-1m")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1h30", R"(time: missing unit in duration "1h30")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1H", R"(time: unknown unit "H" in duration "1H")"},
      {"1sec", R"(time: unknown unit "sec" in duration "1sec")"},
      {"2\u00b5", "time: unknown unit \"\u00b5\" in duration \"2\u00b5\""},
      // Beyond 2^63-1 nanoseconds, in the number itself, in a component and in the sum.
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775808ns", R"(time: invalid duration "-9223372036854775808ns")"},
      {"99999999999999999999999s", R"(time: invalid duration "99999999999999999999999s")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
      {"9223372036854775807ns1ns", R"(time: invalid duration "9223372036854775807ns1ns")"},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " gave " << *got;
    EXPECT_EQ(got.error().text(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace backup_monitor
