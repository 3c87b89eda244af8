#include "report/service_status.h"

#include <gtest/gtest.h>

#include "absl/time/civil_time.h"

namespace backup_monitor {
namespace {

TEST(ServiceStatusTest, SaysHowTheLastRunEndedInLocalTime) {
  absl::TimeZone berlin;
  ASSERT_TRUE(absl::LoadTimeZone("Europe/Berlin", &berlin));
  RunOutcome outcome;
  outcome.started = absl::FromCivil(absl::CivilSecond(2026, 12, 17, 2, 30, 59), berlin);
  Config cfg;
  const struct {
    RunStage stage;
    std::vector<std::string> reasons;
    int64_t stable_count;
    int64_t stable_runs;
    std::string line;
  } cases[] = {
      {RunStage::kChecked, {}, 0, 0, "Last check 2026-12-17 02:30: OK"},
      {RunStage::kChecked,
       {"Too few files"},
       0,
       0,
       "Last check 2026-12-17 02:30: failed (1 reason)"},
      {RunStage::kChecked,
       {"Too few files", "Files too small"},
       0,
       0,
       "Last check 2026-12-17 02:30: failed (2 reasons)"},
      {RunStage::kStateUnreadable,
       {},
       0,
       0,
       "Last run 2026-12-17 02:30: state file unreadable, not checked"},
      {RunStage::kAlreadyChecked, {}, 0, 0, "Last run 2026-12-17 02:30: already checked today"},
      {RunStage::kWaitingForStart,
       {},
       0,
       0,
       "Last run 2026-12-17 02:30: waiting for today's backup"},
      {RunStage::kFilesChanging, {}, 0, 0, "Last run 2026-12-17 02:30: backup in progress"},
      {RunStage::kStabilizing, {}, 2, 0, "Last run 2026-12-17 02:30: stable 2/5 runs"},
      {RunStage::kStabilizing, {}, 1, 3, "Last run 2026-12-17 02:30: stable 1/3 runs"},
  };
  for (const auto& c : cases) {
    outcome.stage = c.stage;
    outcome.alert_messages = c.reasons;
    outcome.stable_count = c.stable_count;
    cfg.Backup.StableRuns = c.stable_runs;
    EXPECT_EQ(ServiceStatusLine(cfg, outcome, berlin), c.line);
  }
  outcome.stage = RunStage::kChecked;
  outcome.alert_messages.clear();
  EXPECT_EQ(ServiceStatusLine(cfg, outcome, absl::UTCTimeZone()),
            "Last check 2026-12-17 01:30: OK");
}

// Once today has a kept verdict, it stays in the line: a later run adds why it ended, if anything.
TEST(ServiceStatusTest, TodaysVerdictStaysForTheRestOfTheDay) {
  RunOutcome outcome;
  outcome.started =
      absl::FromCivil(absl::CivilSecond(2026, 12, 17, 13, 14, 0), absl::UTCTimeZone());
  outcome.verdict.emplace();
  outcome.verdict->Time.Instant =
      absl::FromCivil(absl::CivilSecond(2026, 12, 17, 2, 30, 0), absl::UTCTimeZone());
  outcome.verdict->Reasons = {"Too few files", "Files too small"};
  const Config cfg;
  const struct {
    RunStage stage;
    bool today;
    std::string line;
  } cases[] = {
      {RunStage::kAlreadyChecked, true, "Last check 2026-12-17 02:30: failed (2 reasons)"},
      {RunStage::kEarlierRunReading, true,
       "Last check 2026-12-17 02:30: failed (2 reasons); last run 2026-12-17 13:14: checks of an "
       "earlier run still reading"},
      {RunStage::kEarlierRunReading, false,
       "Last run 2026-12-17 13:14: checks of an earlier run still reading"},
      {RunStage::kWaitingForStart, false, "Last run 2026-12-17 13:14: waiting for today's backup"},
  };
  for (const auto& c : cases) {
    outcome.stage = c.stage;
    outcome.verdict_is_today = c.today;
    EXPECT_EQ(ServiceStatusLine(cfg, outcome, absl::UTCTimeZone()), c.line);
  }
}

}  // namespace
}  // namespace backup_monitor
