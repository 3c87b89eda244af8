#include "base/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "absl/time/civil_time.h"
#include "base/testing/captured_log.h"
#include "base/testing/fake_clock.h"

namespace backup_monitor {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { ProcessLogger().SetClock(&clock_); }
  void TearDown() override { ProcessLogger().SetClock(nullptr); }
  FakeClock clock_{absl::FromCivil(absl::CivilSecond(2025, 3, 5, 9, 7, 3), absl::UTCTimeZone()),
                   absl::UTCTimeZone()};
};

TEST_F(LogTest, HeaderAndExactlyOneLineBreak) {
  CapturedLog log;
  LogLine("[db1] Check OK\n");
  LogLine("Skipping path due to error: /b (lstat /b: permission denied)");
  LogLine("[db1] Check Failed: a\nb");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "2025/03/05 09:07:03 [db1] Check OK\n",
                             "2025/03/05 09:07:03 Skipping path due to error: /b (lstat /b: "
                             "permission denied)\n",
                             "2025/03/05 09:07:03 [db1] Check Failed: a\nb\n",
                         }));
}

TEST_F(LogTest, HeaderUsesTheLocalZone) {
  clock_.SetZone(absl::FixedTimeZone(-5 * 3600));
  CapturedLog log;
  LogLine("x");
  EXPECT_EQ(log.Lines().at(0), "2025/03/05 04:07:03 x\n");
}

TEST(LogConcurrencyTest, LinesOfManyThreadsStayWhole) {
  CapturedLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Logf("thread {} line {} {}", t, i, std::string(100, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 1600u);
  for (const auto& m : messages) EXPECT_TRUE(m.ends_with(std::string(100, 'x'))) << m;
}

}  // namespace
}  // namespace backup_monitor
