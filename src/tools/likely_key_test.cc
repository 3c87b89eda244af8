#include "tools/likely_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace backup_monitor {
namespace {

const std::vector<std::string> kBackupKeys = {
    "folders",       "glob_pattern", "min_file_count", "min_file_size_bytes", "state_file",
    "deadline_hour", "stable_runs",  "verify_content", "max_shrink_percent",  "keep_verdict"};
const std::vector<std::string> kNotifyKeys = {"discordWebhookUrls", "discord_webhook_urls_file",
                                              "email", "rate_limits", "always"};
const std::vector<std::string> kRuleKeys = {"max", "period"};
const std::vector<std::string> kEmailKeys = {
    "host", "port", "sender_email", "smtp_password", "smtp_password_file", "receiver", "cc"};

TEST(LikelyKeyTest, FindsTheKeyMeantOrNone) {
  struct Case {
    std::string unknown;
    const std::vector<std::string>* candidates;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // Swapped neighbours, a letter too many or too few, one changed.
      {"verify_contnet", &kBackupKeys, "verify_content"},
      {"maxx", &kRuleKeys, "max"},
      {"folder", &kBackupKeys, "folders"},
      {"glob_patern", &kBackupKeys, "glob_pattern"},
      {"recevier", &kEmailKeys, "receiver"},
      // Only the spelling of the words differs.
      {"discord_webhook_urls", &kNotifyKeys, "discordWebhookUrls"},
      {"DiscordWebhookURLs", &kNotifyKeys, "discordWebhookUrls"},
      {"\"verify content\"", &kBackupKeys, "verify_content"},
      {"Max-Shrink-Percent", &kBackupKeys, "max_shrink_percent"},
      // The nearest wins, not the first near one.
      {"discord_webhook_url_file", &kNotifyKeys, "discord_webhook_urls_file"},
      // Too far from every key: no guess.
      {"colour", &kBackupKeys, std::nullopt},
      {"to", &kEmailKeys, std::nullopt},
      {"state", &kBackupKeys, std::nullopt},
      {"prot", &kEmailKeys, "port"},
      // As near to host as to port: the first listed.
      {"post", &kEmailKeys, "host"},
      {"", &kEmailKeys, std::nullopt},
      {"\"--\"", &kEmailKeys, std::nullopt},
      {std::string(65, 'a'), &kEmailKeys, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LikelyKey(c.unknown, *c.candidates), c.want) << c.unknown;
  }
}

}  // namespace
}  // namespace backup_monitor
