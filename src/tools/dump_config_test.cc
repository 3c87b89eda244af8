#include "tools/dump_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace backup_monitor {
namespace {

using Json = nlohmann::ordered_json;  // ordered: a member's keys must come in the file's order
using ::testing::HasSubstr;
using ::testing::Not;

TEST(DumpConfigTest, SecretsAreHiddenAndAnUnsetPasswordShowsEmpty) {
  const struct {
    const char* mysql_password;
    const char* smtp_password;
    const char* want_mysql;
    const char* want_smtp;
  } cases[] = {
      {"my-SECRET", "", "***", ""},
      {"", "smtp-SECRET", "", "***"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.MySQL.User = "monitor";
    cfg.MySQL.Password = c.mysql_password;
    cfg.Notify.Email.Host = "smtp.example.com";
    cfg.Notify.Email.SMTPPassword = c.smtp_password;
    cfg.Notify.Email.SMTPPasswordFile = "/run/credentials/smtp";
    cfg.Notify.DiscordWebhookUrls = {"https://discord.com/api/webhooks/42/tok-SECRET",
                                     "https://user:pw-SECRET@[::1]:8080/x?t=tok-SECRET",
                                     "discord.com/api/webhooks/42/tok-SECRET"};
    cfg.Heartbeat.Url = "https://user:pw-SECRET@ping.example.net:8443/hb-SECRET?k=SECRET#SECRET";
    cfg.Heartbeat.UrlFile = "/etc/backup-monitor/heartbeat-url";

    const std::string text = DumpConfigJson(cfg);
    EXPECT_THAT(text, Not(HasSubstr("SECRET")));
    const Json dumped = Json::parse(text);
    EXPECT_EQ(dumped["mysql"]["password"], c.want_mysql);
    EXPECT_EQ(dumped["notify"]["email"],
              Json::object({{"host", "smtp.example.com"},
                            {"port", ""},
                            {"sender_email", ""},
                            {"smtp_password", c.want_smtp},
                            {"smtp_password_file", "/run/credentials/smtp"},
                            {"receiver", ""},
                            {"cc", ""}}));
    EXPECT_EQ(dumped["notify"]["discordWebhookUrls"],
              Json::array({"https://discord.com/***", "https://[::1]:8080/***", "***"}));
    EXPECT_EQ(dumped["heartbeat"],
              Json::object({{"url", "https://ping.example.net:8443/***"},
                            {"url_file", "/etc/backup-monitor/heartbeat-url"}}));
  }
}

TEST(DumpConfigTest, ZeroAndOutOfRangeValuesShowWhatTheyMean) {
  Config cfg;
  cfg.Backup.Folders = {"/backup/{YYYY}-{mm}-{dd}", "/srv/dumps"};
  cfg.Backup.GlobPattern = "*.sql.gz";
  cfg.Backup.MinFileCount = -3;
  cfg.Backup.MinFileSizeBytes = 4096;
  cfg.Backup.StateFile = "/var/lib/backup-monitor/state.json";
  cfg.Backup.DeadlineHour = 30;
  cfg.Backup.StableRuns = 0;
  cfg.Backup.VerifyContent = true;
  cfg.Backup.MaxShrinkPercent = -1;
  cfg.Notify.RateLimits = {RateLimitRule(3, "1h"), RateLimitRule(5, "1d"), RateLimitRule(-2, "90m"),
                           RateLimitRule(1, "")};

  const Json dumped = Json::parse(DumpConfigJson(cfg));
  EXPECT_EQ(dumped["backup"],
            Json::object({{"folders", Json::array({"/backup/{YYYY}-{mm}-{dd}", "/srv/dumps"})},
                          {"glob_pattern", "*.sql.gz"},
                          {"min_file_count", 0},
                          {"min_file_size_bytes", 4096},
                          {"state_file", "/var/lib/backup-monitor/state.json"},
                          {"deadline_hour", 0},
                          {"stable_runs", 5},
                          {"verify_content", true},
                          {"max_shrink_percent", 0},
                          {"keep_verdict", false},
                          {"verify_memory_mib", 128},
                          {"verify_max_ratio", 1000}}));
  // "1d" and "" are no periods the limiter can read: it skips those rules.
  EXPECT_EQ(dumped["notify"]["rate_limits"],
            Json::array({Json::object({{"max", 3}, {"period", "1h"}}),
                         Json::object({{"max", 0}, {"period", "90m"}})}));
}

TEST(DumpConfigTest, DeadlineHourCountsFrom1To23AndStableRunsFrom1) {
  const struct {
    int64_t deadline_hour, stable_runs;
    int64_t want_deadline_hour, want_stable_runs;
  } cases[] = {
      {0, -1, 0, 5}, {1, 1, 1, 1}, {23, 12, 23, 12}, {24, 7, 0, 7}, {-5, 7, 0, 7},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.Backup.DeadlineHour = c.deadline_hour;
    cfg.Backup.StableRuns = c.stable_runs;
    const Json backup = Json::parse(DumpConfigJson(cfg))["backup"];
    EXPECT_EQ(backup["deadline_hour"], c.want_deadline_hour) << c.deadline_hour;
    EXPECT_EQ(backup["stable_runs"], c.want_stable_runs) << c.stable_runs;
  }
}

}  // namespace
}  // namespace backup_monitor
