#include "tools/config_findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/time/civil_time.h"

namespace backup_monitor {
namespace {

// A configuration the daemon reads exactly as it looks, and the channel every case but the last
// few keeps, so that each case shows its own findings only.
constexpr char kClean[] = R"(app: {instance: db1, schedule: "0 2 * * *"}
backup:
  folders: ["/b/{YYYY}/{mm}/{dd}"]
  glob_pattern: "full-{YYYY}{mm}{dd}-*.sql.gz"
  state_file: /var/lib/backup-monitor/state.json
  deadline_hour: 7
  max_shrink_percent: 50
notify:
  discordWebhookUrls: [https://discord.example/api/webhooks/1/token]
  rate_limits: [{max: 1, period: 1h}, {max: 3, period: 24h}]
)";
constexpr char kChannel[] = "notify: {discordWebhookUrls: [https://d.example/w/1/t]}\n";

// "LINE: TEXT" for each finding.
std::vector<std::string> Findings(const std::string& yaml) {
  DecodedKeys keys;
  Result<Config> cfg = DecodeConfig(yaml, &keys);
  if (!cfg) return {"refused: " + cfg.error().text()};
  const absl::Time now =
      absl::FromCivil(absl::CivilSecond(2026, 12, 17, 12, 0, 0), absl::UTCTimeZone());
  std::vector<std::string> out;
  for (const Finding& f : FindConfigProblems(*cfg, keys, now)) {
    out.push_back(std::to_string(f.line) + ": " + f.text);
  }
  return out;
}

struct FindingsCase {
  const char* name;
  std::string yaml;
  std::vector<std::string> want;
};

class ConfigFindingsTest : public testing::TestWithParam<FindingsCase> {};

TEST_P(ConfigFindingsTest, NamesWhatTheDaemonWouldIgnoreOrMisread) {
  EXPECT_EQ(Findings(GetParam().yaml), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, ConfigFindingsTest,
    testing::Values(
        FindingsCase{"Clean", kClean, {}},
        FindingsCase{
            "UnknownKeysWithWhatWasMeant",
            std::string("app: {instance: db1, schedule: '@daily', colour: blue}\nbackup:\n"
                        "  folders: [/b]\n  glob_pattern: '*.sql'\n  verify_contnet: true\n"
                        "notify:\n  discord_webhook_urls: [https://d.example/w/1/t]\n"
                        "  email: {host: smtp.example, sender_email: m@example, recevier: x}\n"
                        "Backup: {}\n"
                        "https://d.example/api/webhooks/2/token: x\n"),
            {"1: unknown key app.colour, which the daemon ignores",
             "5: unknown key backup.verify_contnet, which the daemon ignores; did you mean "
             "backup.verify_content?",
             "7: unknown key notify.discord_webhook_urls, which the daemon ignores; did you mean "
             "notify.discordWebhookUrls?",
             "8: unknown key notify.email.recevier, which the daemon ignores; did you mean "
             "notify.email.receiver?",
             "9: unknown key Backup, which the daemon ignores; did you mean backup?",
             "10: unknown key <a URL, not shown>, which the daemon ignores"}},
        FindingsCase{
            "RateRulesTheDaemonIgnoresOrReadsOtherwise",
            std::string("app: {schedule: '@daily'}\n") +
                "notify:\n  discordWebhookUrls: [https://d.example/w/1/t]\n  rate_limits:\n"
                "    - {max: 3, period: 1d}\n    - ~\n    - {max: 3, period: 24hours}\n"
                "    - maxx: 1\n      period: 1h\n    - {max: 2}\n    - {max: 5, period: 48h}\n"
                "    - {max: 5, period: -1h}\n    - {max: 0, period: 1h}\n",
            {"5: notify.rate_limits[0].period \"1d\" is no duration the daemon reads (time: "
             "unknown unit \"d\" in duration \"1d\"), so it ignores the rule; the units are ns, "
             "us, ms, s, m and h",
             "7: notify.rate_limits[2].period \"24hours\" is no duration the daemon reads (time: "
             "unknown unit \"hours\" in duration \"24hours\"), so it ignores the rule; the units "
             "are ns, us, ms, s, m and h",
             "8: unknown key notify.rate_limits[3].maxx, which the daemon ignores; did you mean "
             "notify.rate_limits[3].max?",
             "8: notify.rate_limits[3] has no max, so the rule holds back every alert",
             "10: notify.rate_limits[4] has no period, so the daemon ignores the rule",
             "11: notify.rate_limits[5].period \"48h\" is longer than the 24 hours of alerts the "
             "daemon remembers, so the rule counts as 24h",
             "12: notify.rate_limits[6].period \"-1h\" is not positive, so the rule never holds "
             "an alert back"}},
        FindingsCase{"PercentsAndHoursOutOfRange",
                     std::string("app: {schedule: '@daily'}\nbackup:\n  max_shrink_percent: 150\n"
                                 "  deadline_hour: 24\n") +
                         kChannel,
                     {"3: backup.max_shrink_percent 150 is outside 1 to 100, so no total can fall "
                      "that far and the shrink check never alerts",
                      "4: backup.deadline_hour 24 is outside 1 to 23, so the daemon waits for "
                      "today's files all day"}},
        FindingsCase{
            "NegativePercentSwitchesTheCheckOff",
            std::string("backup: {max_shrink_percent: -5, deadline_hour: -1}\n") + kChannel,
            {"1: backup.deadline_hour -1 is outside 1 to 23, so the daemon waits for "
             "today's files all day",
             "1: backup.max_shrink_percent -5 is outside 1 to 100, so the shrink check is "
             "off"}},
        FindingsCase{"PatternsThatMatchNoName",
                     std::string("backup:\n  folders: [/b]\n  glob_pattern: \"\"\n") + kChannel,
                     {"3: backup.glob_pattern is empty: it matches no file name, so every check "
                      "finds 0 files"}},
        FindingsCase{"PatternNotSetWhileFoldersAre",
                     std::string("backup:\n  folders: [/b]\n") + kChannel,
                     {"0: backup.glob_pattern is not set: it matches no file name, so every check "
                      "finds 0 files"}},
        FindingsCase{"PatternWithASlash",
                     std::string("backup: {folders: [/b], glob_pattern: 'db/*.sql'}\n") + kChannel,
                     {"1: backup.glob_pattern \"db/*.sql\" holds a / but is matched against file "
                      "names only: it matches no file name, so every check finds 0 files"}},
        FindingsCase{"MalformedPattern",
                     std::string("backup: {folders: [/b], glob_pattern: '*.[sS'}\n") + kChannel,
                     {"1: backup.glob_pattern \"*.[sS\" is malformed (an unclosed [ set, a set "
                      "that begins with ] or -, a range without its upper end, or a \\ at its "
                      "end): it matches no file name, so every check finds 0 files"}},
        FindingsCase{
            "PlaceholdersInACaseTheDaemonDoesNotReplace",
            std::string("backup:\n  folders:\n    - ~\n    - /b/{YYYY}/{MM}/{DD}/{MM}\n"
                        "    - /c/{yyyy}-{YY}\n  glob_pattern: 'x-{Dd}{HH}{}.sql'\n") +
                kChannel,
            {"4: backup.folders[1] \"/b/{YYYY}/{MM}/{DD}/{MM}\": {MM} stays as written, since the "
             "daemon replaces only {YYYY}, {mm} and {dd}, in that case; did you mean {mm}?",
             "4: backup.folders[1] \"/b/{YYYY}/{MM}/{DD}/{MM}\": {DD} stays as written, since the "
             "daemon replaces only {YYYY}, {mm} and {dd}, in that case; did you mean {dd}?",
             "5: backup.folders[2] \"/c/{yyyy}-{YY}\": {yyyy} stays as written, since the daemon "
             "replaces only {YYYY}, {mm} and {dd}, in that case; did you mean {YYYY}?",
             "5: backup.folders[2] \"/c/{yyyy}-{YY}\": {YY} stays as written, since the daemon "
             "replaces only {YYYY}, {mm} and {dd}, in that case",
             "6: backup.glob_pattern \"x-{Dd}{HH}{}.sql\": {Dd} stays as written, since the "
             "daemon replaces only {YYYY}, {mm} and {dd}, in that case; did you mean {dd}?"}},
        FindingsCase{"ScheduleThatNeverFires",
                     std::string("app:\n  schedule: 0 2 30 2 *\n") + kChannel,
                     {"2: app.schedule \"0 2 30 2 *\" matches no date within five years, so the "
                      "check never runs"}},
        FindingsCase{"NoChannel",
                     "app: {schedule: '@daily'}\n",
                     {"0: no channel is configured (notify.discordWebhookUrls, notify.email), so "
                      "alerts reach no one"}},
        FindingsCase{"HalfAnEmailChannel",
                     "notify:\n  email:\n    host: smtp.example\n    receiver: dba@example\n",
                     {"2: notify.email is set, but the daemon sends no e-mail: "
                      "notify.email.host or notify.email.sender_email is empty",
                      "0: no channel is configured (notify.discordWebhookUrls, notify.email), so "
                      "alerts reach no one"}},
        FindingsCase{"EitherChannelIsEnough",
                     "notify: {email: {host: smtp.example, sender_email: m@example}}\n",
                     {}}),
    [](const testing::TestParamInfo<FindingsCase>& info) { return info.param.name; });

TEST(ConfigFindingsFormatTest, NamesTheFileAndTheLine) {
  EXPECT_EQ(FormatFinding("/etc/c.yaml", {11, "unknown key x"}), "/etc/c.yaml:11: unknown key x");
  EXPECT_EQ(FormatFinding("/etc/c.yaml", {0, "no channel"}), "/etc/c.yaml: no channel");
}

}  // namespace
}  // namespace backup_monitor
