#include "notify/dispatch.h"

#include <gtest/gtest.h>

#include "base/testing/captured_log.h"

namespace backup_monitor {
namespace {

// Both channels configured against a loopback port where nothing listens: each fails at once,
// for real, and dispatch must log both failures in order and carry on.
Config UnreachableChannels(const std::string& instance) {
  Config cfg;
  cfg.App.Instance = instance;
  cfg.App.Task = "backup";
  cfg.Notify.DiscordWebhookUrls = {"http://127.0.0.1:9/api/webhooks/1/SECRET-TOKEN"};
  cfg.Notify.Email = {.Host = "127.0.0.1",
                      .Port = "9",
                      .SenderEmail = "monitor@example.com",
                      .SMTPPassword = "SECRET-PASSWORD",
                      .Receiver = "dba@example.com",
                      .CC = ""};
  cfg.Notify.RateLimits = {{1, "1h"}};
  return cfg;
}

std::vector<std::string> WithoutDetails(std::vector<std::string> messages) {
  // The transport's own reason (refused, reset) is not ours to pin; everything before it is.
  for (std::string& m : messages) {
    if (auto cut = m.find("webhook 1: "); cut != std::string::npos) m.resize(cut + 10);
    if (auto cut = m.find("TLS dial failed: "); cut != std::string::npos) m.resize(cut + 16);
  }
  return messages;
}

TEST(DispatchTest, AlertLogsTextsThenEachChannelFailureAndTheLimiterHoldsTheNextOne) {
  const Config cfg = UnreachableChannels("dispatch-a");
  CapturedLog log;
  SendAlert(cfg, ReadFileSizes({"/b/x.sql"}),
            {"Only 1 backup files found, expected at least 2 files"}, {"/b/x.sql (3 bytes)"});
  SendAlert(cfg, ReadFileSizes({"/b/x.sql"}), {"again"}, {});
  EXPECT_EQ(WithoutDetails(log.Messages()),
            (std::vector<std::string>{
                "[Only 1 backup files found, expected at least 2 files] <br>",
                "[/b/x.sql (3 bytes)] <br>",
                "Discord alert failed: discord POST failed for webhook 1:",
                "Email alert failed: TLS dial failed:",
                "Rate limit exceeded for dispatch-a-backup \u2014 alert skipped",
            }));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  }
}

TEST(DispatchTest, StatusMessagesIgnoreTheLimiter) {
  Config cfg = UnreachableChannels("dispatch-b");
  cfg.Notify.RateLimits = {{0, "1h"}};
  CapturedLog log;
  SendInfo(cfg, {});
  SendInfo(cfg, {});
  EXPECT_EQ(WithoutDetails(log.Messages()),
            (std::vector<std::string>{
                "Discord info failed: discord POST failed for webhook 1:",
                "Email info failed: TLS dial failed:",
                "Discord info failed: discord POST failed for webhook 1:",
                "Email info failed: TLS dial failed:",
            }));
}

TEST(DispatchTest, SwitchedOffChannelsWriteNothing) {
  Config cfg;
  cfg.App.Instance = "dispatch-c";
  CapturedLog log;
  SendAlert(cfg, {}, {"a", "b"}, {});
  SendInfo(cfg, {});
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"[a b] <br>"}));
}

TEST(MetricsCountersTest, CountsPerChannelAndRateLimited) {
  const NotificationCounts before = CurrentNotificationCounts();
  ASSERT_EQ(before.channels.size(), 2u);
  EXPECT_EQ(before.channels[0].channel, "discord");
  EXPECT_EQ(before.channels[1].channel, "email");
  CountNotification(0, true);
  CountNotification(0, true);
  CountNotification(1, false);
  CountRateLimitedAlert();
  CountNotification(99, true);  // beyond any table: ignored, never out of bounds
  const NotificationCounts after = CurrentNotificationCounts();
  EXPECT_EQ(after.channels[0].sent - before.channels[0].sent, 2u);
  EXPECT_EQ(after.channels[0].failed - before.channels[0].failed, 0u);
  EXPECT_EQ(after.channels[1].sent - before.channels[1].sent, 0u);
  EXPECT_EQ(after.channels[1].failed - before.channels[1].failed, 1u);
  EXPECT_EQ(after.rate_limited - before.rate_limited, 1u);
}

}  // namespace
}  // namespace backup_monitor
