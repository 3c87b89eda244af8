#include "report/heartbeat.h"

#include <gtest/gtest.h>

#include <string>

namespace backup_monitor {
namespace {

struct PingUrlCase {
  const char* url;
  HeartbeatPing ping;
  const char* want;
};

TEST(HeartbeatTest, SuffixGoesAtTheEndOfThePathBeforeQueryAndFragment) {
  const PingUrlCase cases[] = {
      {"https://h/p?x=1", HeartbeatPing::kFail, "https://h/p/fail?x=1"},
      {"https://h/p?x=1", HeartbeatPing::kStart, "https://h/p/start?x=1"},
      {"https://h/p?x=1", HeartbeatPing::kSuccess, "https://h/p?x=1"},
      {"https://h:8443/a/b#frag", HeartbeatPing::kFail, "https://h:8443/a/b/fail#frag"},
      {"https://h/a/b/", HeartbeatPing::kStart, "https://h/a/b/start"},
      {"https://h", HeartbeatPing::kFail, "https://h/fail"},
      {"https://h?k=v/w", HeartbeatPing::kFail, "https://h/fail?k=v/w"},
      {"http://u:p@h/p?q=/x?y", HeartbeatPing::kStart, "http://u:p@h/p/start?q=/x?y"},
  };
  for (const PingUrlCase& c : cases) {
    EXPECT_EQ(HeartbeatPingUrl(c.url, c.ping), c.want) << c.url;
  }
}

TEST(HeartbeatTest, OnlyAFailedCheckOrAnUnreadableStateFails) {
  const struct {
    RunStage stage;
    bool alerted;
    HeartbeatPing want;
  } cases[] = {
      {RunStage::kChecked, false, HeartbeatPing::kSuccess},
      {RunStage::kChecked, true, HeartbeatPing::kFail},
      {RunStage::kStateUnreadable, false, HeartbeatPing::kFail},
      {RunStage::kAlreadyChecked, false, HeartbeatPing::kSuccess},
      {RunStage::kWaitingForStart, false, HeartbeatPing::kSuccess},
      {RunStage::kFilesChanging, false, HeartbeatPing::kSuccess},
      {RunStage::kStabilizing, false, HeartbeatPing::kSuccess},
  };
  for (const auto& c : cases) {
    RunOutcome outcome;
    outcome.stage = c.stage;
    if (c.alerted)
      outcome.alert_messages = {"Only 0 backup files found, expected at least 1 files"};
    EXPECT_EQ(PingForOutcome(outcome), c.want) << static_cast<int>(c.stage);
  }
}

// A run that ends before the checks repeats today's kept verdict, so a failed day stays failed for
// the dead-man's service; a run behind a read that is still going sends nothing at all.
TEST(HeartbeatTest, RunsAfterTheVerdictRepeatItAndRunsBehindAReadStayQuiet) {
  const struct {
    RunStage stage;
    std::optional<bool> verdict_passed;  // the kept verdict, if any
    bool today;
    std::optional<HeartbeatPing> want;
  } cases[] = {
      {RunStage::kAlreadyChecked, false, true, HeartbeatPing::kFail},
      {RunStage::kAlreadyChecked, true, true, HeartbeatPing::kSuccess},
      {RunStage::kAlreadyChecked, std::nullopt, false, HeartbeatPing::kSuccess},
      {RunStage::kWaitingForStart, false, false, HeartbeatPing::kSuccess},  // yesterday's failure
      {RunStage::kEarlierRunReading, std::nullopt, false, std::nullopt},
      {RunStage::kEarlierRunReading, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    RunOutcome outcome;
    outcome.stage = c.stage;
    if (c.verdict_passed) {
      outcome.verdict.emplace();
      outcome.verdict->Passed = *c.verdict_passed;
    }
    outcome.verdict_is_today = c.today;
    EXPECT_EQ(PingForOutcome(outcome), c.want) << static_cast<int>(c.stage);
  }
}

TEST(HeartbeatTest, OnlyAConfiguredUrlSwitchesItOn) {
  Config cfg;
  EXPECT_FALSE(HeartbeatEnabled(cfg));
  cfg.Heartbeat.Url = "https://ping.example.net/abc";
  EXPECT_TRUE(HeartbeatEnabled(cfg));
}

}  // namespace
}  // namespace backup_monitor
