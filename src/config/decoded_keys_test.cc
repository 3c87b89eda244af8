#include "config/decoded_keys.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"

namespace backup_monitor {
namespace {

// One line per listed key: "PATH LINE", and for a skipped key " skipped NAME, its record has:
// KEYS".
std::vector<std::string> Listing(const std::string& yaml) {
  DecodedKeys keys;
  Result<Config> c = DecodeConfig(yaml, &keys);
  if (!c) return {"error: " + c.error().text()};
  std::vector<std::string> out;
  for (const DecodedKey& k : keys.keys) {
    // The name is the path's last step; a list element has none.
    EXPECT_TRUE(k.path.ends_with(k.name) && k.name.empty() == k.path.ends_with(']')) << k.path;
    std::string line = fmt::format("{} {}{}", k.path, k.line, k.null ? " null" : "");
    if (!k.known) {
      line += fmt::format(" skipped {}, its record has: {}", k.name, fmt::join(k.record_keys, " "));
    }
    out.push_back(std::move(line));
  }
  return out;
}

struct ListingCase {
  const char* name;
  std::string yaml;
  std::vector<std::string> want;
};

class DecodedKeysTest : public testing::TestWithParam<ListingCase> {};

TEST_P(DecodedKeysTest, ListsEveryKeyWithItsLine) {
  EXPECT_EQ(Listing(GetParam().yaml), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecodedKeysTest,
    testing::Values(
        ListingCase{
            "TypoAndSnakeCase",
            "app:\n  instance: db1\nbackup:\n  verify_contnet: true\nnotify:\n"
            "  discord_webhook_urls: [https://x]\n",
            {"app 1", "app.instance 2", "backup 3",
             "backup.verify_contnet 4 skipped verify_contnet, its record has: folders glob_pattern "
             "min_file_count min_file_size_bytes state_file deadline_hour stable_runs "
             "verify_content max_shrink_percent keep_verdict verify_memory_mib verify_max_ratio",
             "notify 5",
             "notify.discord_webhook_urls 6 skipped discord_webhook_urls, its record has: "
             "discordWebhookUrls "
             "discord_webhook_urls_file email rate_limits always"}},
        ListingCase{"ListElementsAndRules",
                    "backup:\n  folders:\n    - /a\n    - /b/{MM}\nnotify:\n  rate_limits:\n"
                    "    - maxx: 1\n      period: 1d\n",
                    {"backup 1", "backup.folders 2", "backup.folders[0] 3", "backup.folders[1] 4",
                     "notify 5", "notify.rate_limits 6", "notify.rate_limits[0] 7",
                     "notify.rate_limits[0].maxx 7 skipped maxx, its record has: max period",
                     "notify.rate_limits[0].period 8"}},
        ListingCase{
            "MergedKeysKeepTheirOwnLines",
            "base: &b\n  task: t\n  colour: blue\napp:\n  instance: a\n  <<: *b\n",
            {"base 1 skipped base, its record has: app mysql galera replication backup notify "
             "metrics heartbeat",
             "app 4", "app.instance 5", "app.task 2",
             "app.colour 3 skipped colour, its record has: instance task schedule log_severities"}},
        ListingCase{
            "KeysThatAreNoPlainNamesAreQuoted",
            "app: {\"in stance\": a, \"\\e[2J\": b, 7: c, " + std::string(70, 'k') + ": d}\n",
            {"app 1",
             "app.\"in stance\" 1 skipped \"in stance\", its record has: instance task schedule "
             "log_severities",
             "app.\"\\x1b[2J\" 1 skipped \"\\x1b[2J\", its record has: instance task schedule "
             "log_severities",
             "app.7 1 skipped 7, its record has: instance task schedule log_severities",
             "app.\"" + std::string(64, 'k') + "...\" 1 skipped \"" + std::string(64, 'k') +
                 "...\", its record has: instance task schedule log_severities"}},
        ListingCase{"NullElementsAreMarked",
                    "x: &nothing ~\nbackup:\n  folders: [/a, ~, \"\", *nothing, !!null '']\n"
                    "notify:\n  rate_limits:\n    -\n    - {}\n",
                    {"x 1 skipped x, its record has: app mysql galera replication backup notify "
                     "metrics heartbeat",
                     "backup 2", "backup.folders 3", "backup.folders[0] 3",
                     "backup.folders[1] 3 null", "backup.folders[2] 3", "backup.folders[3] 3 null",
                     "backup.folders[4] 3 null", "notify 4", "notify.rate_limits 5",
                     "notify.rate_limits[0] 6 null", "notify.rate_limits[1] 7"}},
        ListingCase{"SkippedValuesAreNotEntered",
                    "extra:\n  app:\n    instance: x\n",
                    {"extra 1 skipped extra, its record has: app mysql galera replication backup "
                     "notify metrics heartbeat"}},
        ListingCase{"RefusedFileListsNothing",
                    "app: {instance: [1]}\n",
                    {"error: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into "
                     "string"}}),
    [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

TEST(DecodedKeysCapTest, ListsTheFirstKeysAndCountsTheRest) {
  std::string yaml = "app:\n";
  for (int i = 0; i < 10005; ++i) yaml += fmt::format("  k{}: x\n", i);
  DecodedKeys keys;
  ASSERT_TRUE(DecodeConfig(yaml, &keys));
  ASSERT_EQ(keys.keys.size(), DecodedKeys::kMaxListed);
  EXPECT_EQ(keys.unlisted, 6u);  // "app" and 10005 keys below it
  EXPECT_EQ(keys.keys.back().path, "app.k9998");
  EXPECT_EQ(keys.keys.back().line, 10000);
}

}  // namespace
}  // namespace backup_monitor
