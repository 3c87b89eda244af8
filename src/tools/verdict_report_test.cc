#include "tools/verdict_report.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "schedule/test_times.h"

namespace backup_monitor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kZone[] = "Asia/Kolkata";  // +05:30 all year

// The configuration every case starts from: a state file that keeps the verdict, and a deadline.
Config Configured() {
  Config cfg;
  cfg.App.Instance = "db1";
  cfg.App.Task = "backup";
  cfg.Backup.StateFile = "/var/lib/backup-monitor/state.json";
  cfg.Backup.KeepVerdict = true;
  cfg.Backup.DeadlineHour = 7;
  cfg.Backup.StableRuns = 3;
  return cfg;
}

ZonedTime Recorded(const std::string& rfc3339) {
  return ZonedTime{At(rfc3339), 5 * 3600 + 30 * 60};
}

Verdict Passed(const std::string& when) {
  Verdict v;
  v.Time = Recorded(when);
  v.Passed = true;
  v.Files = 3;
  v.Bytes = 12'100'000'000;
  return v;
}

Verdict Failed(const std::string& when, std::vector<std::string> reasons) {
  Verdict v = Passed(when);
  v.Passed = false;
  v.Reasons = std::move(reasons);
  v.Files = 1;
  v.Bytes = 2048;
  return v;
}

// The day's record as the daemon leaves it: `date` checked (or not) with `verdict`.
backupState Day(const std::string& date, bool checked, std::optional<Verdict> verdict) {
  backupState s;
  s.Date = date;
  s.Alerted = checked;
  s.LastVerdict = std::move(verdict);
  return s;
}

// One line of the monitoring plugins' interface: no "|" or line break in the text, and each
// performance datum 'label'=value[UOM];[warn];[crit];[min];[max].
const std::regex kPluginLine(
    R"(BACKUP (OK|WARNING|CRITICAL|UNKNOWN) - [^|\n]*)"
    R"(( \| '[a-z_]+'=-?[0-9]+(B|s)?(;[0-9]*){0,4}( '[a-z_]+'=-?[0-9]+(B|s)?(;[0-9]*){0,4})*)?)");

TEST(NagiosReportTest, StateAndLineForEachDay) {
  const std::string kLongName(300, 'n');
  // What the long reason shows before the name, as OneLine gives it: the name is cut so that
  // 200 characters remain.
  const std::string kShownBefore = "Files too small:- /b/a\\nb|c\\x1b[31m.sql (1 bytes)- /b/";
  const auto perf = [](int64_t files, int64_t bytes, int64_t age, std::string extra = "") {
    return fmt::format(" | 'files'={};;;0 'bytes'={}B;;;0 'verdict_age'={}s;93600;;0{}", files,
                       bytes, age, extra);
  };
  const std::string kPassedPerf = perf(3, 12'100'000'000, 27000, " 'unreadable_folders'=0;;;0");
  const std::string kOnlyOne = "Only 1 backup files found, expected at least 3 files";
  Verdict with_content = Failed("2026-12-17T02:30:00+05:30", {kOnlyOne, "Files too small:- x"});
  with_content.Figures = {FigureGroup{"content", {2, 1, 4}}};
  Verdict unreadable = Passed("2026-12-17T02:30:00+05:30");
  unreadable.UnreadableFolders = {{"/b/x", "permission denied"}, {"/b/y", "permission denied"}};
  Verdict empty = Passed("2026-12-17T02:30:00+05:30");
  empty.Files = empty.Bytes = 0;

  const struct {
    const char* name;
    const char* now;
    std::optional<backupState> state;
    PluginState want_state;
    std::string want_line;
  } cases[] = {
      {"passed today", "2026-12-17T10:00:00+05:30",
       Day("2026-12-17", true, Passed("2026-12-17T02:30:00+05:30")), PluginState::kOk,
       "BACKUP OK - db1: passed at 2026-12-17 02:30 +05:30, 3 files, 12.1 GB" + kPassedPerf},
      {"failed today, one reason", "2026-12-17T10:00:00+05:30",
       Day("2026-12-17", true, Failed("2026-12-17T02:30:00+05:30", {kOnlyOne})),
       PluginState::kCritical,
       "BACKUP CRITICAL - db1: failed at 2026-12-17 02:30 +05:30: " + kOnlyOne +
           perf(1, 2048, 27000, " 'unreadable_folders'=0;;;0")},
      {"failed today, content counts", "2026-12-17T10:00:00+05:30",
       Day("2026-12-17", true, with_content), PluginState::kCritical,
       "BACKUP CRITICAL - db1: failed at 2026-12-17 02:30 +05:30: " + kOnlyOne +
           " (and 1 more reason)" +
           perf(1, 2048, 27000, " 'content_faulty'=1;;;0 'unreadable_folders'=0;;;0")},
      {"failed yesterday, stale and late", "2026-12-19T08:00:00+05:30",
       Day("2026-12-16", true, Failed("2026-12-16T08:00:00+05:30", {kOnlyOne, "a", "b"})),
       PluginState::kCritical,
       "BACKUP CRITICAL - db1: failed at 2026-12-16 08:00 +05:30: " + kOnlyOne +
           " (and 2 more reasons); today (2026-12-19) not checked although the deadline hour "
           "07:00 has passed; no verdict for 3d 0h" +
           perf(1, 2048, 259200, " 'unreadable_folders'=0;;;0")},
      {"stale before the deadline", "2026-12-17T06:00:00+05:30",
       Day("2026-12-15", true, Passed("2026-12-15T20:30:00+05:30")), PluginState::kWarning,
       "BACKUP WARNING - db1: no verdict for 1d 9h; last verdict passed at 2026-12-15 20:30 "
       "+05:30" +
           perf(3, 12'100'000'000, 120600, " 'unreadable_folders'=0;;;0")},
      {"deadline passed, not checked", "2026-12-17T07:00:00+05:30",
       Day("2026-12-16", true, Passed("2026-12-16T09:00:00+05:30")), PluginState::kWarning,
       "BACKUP WARNING - db1: today (2026-12-17) not checked although the deadline hour 07:00 "
       "has passed; last verdict passed at 2026-12-16 09:00 +05:30" +
           perf(3, 12'100'000'000, 79200, " 'unreadable_folders'=0;;;0")},
      {"deadline passed, files still settling", "2026-12-17T11:00:00+05:30",
       Day("2026-12-17", false, Passed("2026-12-16T09:00:00+05:30")), PluginState::kWarning,
       "BACKUP WARNING - db1: today (2026-12-17) not checked although the deadline hour 07:00 "
       "has passed; last verdict passed at 2026-12-16 09:00 +05:30" +
           perf(3, 12'100'000'000, 93600, " 'unreadable_folders'=0;;;0")},
      {"before the deadline, yesterday's verdict stands", "2026-12-17T06:59:59+05:30",
       Day("2026-12-16", true, Passed("2026-12-16T09:00:00+05:30")), PluginState::kOk,
       "BACKUP OK - db1: passed at 2026-12-16 09:00 +05:30, 3 files, 12.1 GB" +
           perf(3, 12'100'000'000, 79199, " 'unreadable_folders'=0;;;0")},
      {"unreadable folders", "2026-12-17T10:00:00+05:30", Day("2026-12-17", true, unreadable),
       PluginState::kOk,
       "BACKUP OK - db1: passed at 2026-12-17 02:30 +05:30, 3 files, 12.1 GB; 2 folders could "
       "not be read" +
           perf(3, 12'100'000'000, 27000, " 'unreadable_folders'=2;;;0")},
      {"passed without files", "2026-12-17T10:00:00+05:30", Day("2026-12-17", true, empty),
       PluginState::kOk,
       "BACKUP OK - db1: passed at 2026-12-17 02:30 +05:30, no files" +
           perf(0, 0, 27000, " 'unreadable_folders'=0;;;0")},
      {"control characters and a long reason", "2026-12-17T10:00:00+05:30",
       Day("2026-12-17", true,
           Failed("2026-12-17T02:30:00+05:30",
                  {"Files too small:- /b/a\nb|c\x1b[31m.sql (1 bytes)- /b/" + kLongName})),
       PluginState::kCritical,
       "BACKUP CRITICAL - db1: failed at 2026-12-17 02:30 +05:30: Files too small:- "
       "/b/a\\nb\\x7cc\\x1b[31m.sql (1 bytes)- /b/" +
           kLongName.substr(0, 200 - kShownBefore.size()) + "\u2026" +
           perf(1, 2048, 27000, " 'unreadable_folders'=0;;;0")},
      {"no verdict kept yet", "2026-12-17T10:00:00+05:30", Day("2026-12-17", false, std::nullopt),
       PluginState::kUnknown,
       "BACKUP UNKNOWN - db1: no verdict yet: no check has reached one since the state file "
       "keeps it (backup.keep_verdict)"},
      {"no state file yet", "2026-12-17T10:00:00+05:30", std::nullopt, PluginState::kUnknown,
       "BACKUP UNKNOWN - db1: no verdict yet: the state file does not exist yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PluginReport report = NagiosReport(Configured(), c.state, At(c.now), Zone(kZone));
    EXPECT_EQ(report.line, c.want_line);
    EXPECT_EQ(report.state, c.want_state);
    EXPECT_TRUE(std::regex_match(report.line, kPluginLine)) << report.line;
  }
}

TEST(NagiosReportTest, UnknownWhenNothingCanBeJudged) {
  const absl::Time now = At("2026-12-17T10:00:00+05:30");
  const StateReading checked = Day("2026-12-17", true, Passed("2026-12-17T02:30:00+05:30"));
  Config no_state_file = Configured();
  no_state_file.Backup.StateFile.clear();
  Config keeps_none = Configured();
  keeps_none.Backup.KeepVerdict = false;
  const struct {
    Config cfg;
    StateReading reading;
    std::string want;
  } cases[] = {
      {no_state_file, checked,
       "BACKUP UNKNOWN - db1: no verdict kept: backup.state_file is not set"},
      {keeps_none, checked, "BACKUP UNKNOWN - db1: no verdict kept: backup.keep_verdict is off"},
      {Configured(), Fail("lock /s.json: timed out after 3s"),
       "BACKUP UNKNOWN - db1: state file unreadable: lock /s.json: timed out after 3s"},
      {Configured(), Fail("/s\n|x.json is a directory"),
       "BACKUP UNKNOWN - db1: state file unreadable: /s\\n\\x7cx.json is a directory"},
  };
  for (const auto& c : cases) {
    const PluginReport report = NagiosReport(c.cfg, c.reading, now, Zone(kZone));
    EXPECT_EQ(report.line, c.want);
    EXPECT_EQ(report.state, PluginState::kUnknown);
  }
  // A verdict kept because a report reads it counts as kept.
  keeps_none.Metrics.Textfile = "/m.prom";
  EXPECT_EQ(NagiosReport(keeps_none, checked, now, Zone(kZone)).state, PluginState::kOk);

  const PluginReport refused =
      NagiosConfigRefused("Failed to load config: open /etc/b\nm.yaml: no such file or directory");
  EXPECT_EQ(refused.line,
            "BACKUP UNKNOWN - configuration refused: Failed to load config: open /etc/b\\nm.yaml: "
            "no such file or directory");
  EXPECT_EQ(refused.state, PluginState::kUnknown);
  EXPECT_EQ(NagiosUsageError("unknown option --bogus").line,
            "BACKUP UNKNOWN - wrong arguments: unknown option --bogus");
}

// The shipped Prometheus rules warn of an overdue verdict after the same span as --nagios, so that
// the two never disagree about a host.
TEST(NagiosReportTest, ThePrometheusRulesUseTheSameStaleVerdictAge) {
  const std::filesystem::path rules = std::filesystem::path(__FILE__).parent_path() / ".." / ".." /
                                      "packaging/prometheus/backup-monitor-rules.yml";
  std::ifstream in(rules);
  ASSERT_TRUE(in) << rules;
  std::stringstream text;
  text << in.rdbuf();
  // From "alert: NAME" to the next alert.
  auto rule = [all = text.str()](std::string_view name) {
    const size_t start = all.find(fmt::format("alert: {}\n", name));
    if (start == std::string::npos) return std::string();
    return all.substr(start, all.find("- alert:", start) - start);
  };
  const int64_t hours = absl::ToInt64Hours(kStaleVerdictAge);
  EXPECT_THAT(
      rule("BackupVerdictOverdue"),
      ::testing::HasSubstr(fmt::format("last_verdict_timestamp_seconds > {} * 3600\n", hours)));
  EXPECT_THAT(rule("BackupNoVerdictSinceStart"),
              ::testing::HasSubstr(fmt::format("for: {}h\n", hours)));
}

TEST(StatusTextTest, AFailedDayInFull) {
  Verdict v =
      Failed("2026-12-17T02:30:05+05:30", {"Only 1 backup files found, expected at least 3 files",
                                           "Files too small:- /b/we\nird.sql (1 bytes)"});
  v.Figures = {FigureGroup{"content", {0, 1, 0}}};
  v.UnreadableFolders = {{"/b/x", "lstat /b/x: permission denied"}};
  backupState s = Day("2026-12-17", true, v);
  s.LastComplete = CompleteDay{"2026-12-16", Recorded("2026-12-16T02:30:04+05:30"), 12'100'000'000};
  const Result<Schedule> schedule = ParseSchedule("30 2 * * *", Zone(kZone));
  ASSERT_TRUE(schedule);
  EXPECT_EQ(StatusText(Configured(), s, *schedule, At("2026-12-17T05:42:10+05:30"), Zone(kZone)),
            "Backup status of \"db1\" (task \"backup\")\n"
            "  state file:     /var/lib/backup-monitor/state.json\n"
            "  verdict:        failed at 2026-12-17 02:30:05 +05:30 (3h 12m ago)\n"
            "  reason:         Only 1 backup files found, expected at least 3 files\n"
            "  reason:         Files too small:- /b/we\\nird.sql (1 bytes)\n"
            "  files:          1 found, 2.0 kB (2048 bytes)\n"
            "  content:        0 complete, 1 incomplete or corrupt, 0 not content-checked\n"
            "  unreadable:     /b/x (lstat /b/x: permission denied)\n"
            "  last complete:  2026-12-16, checked 2026-12-16 02:30:04 +05:30, 12.1 GB "
            "(12100000000 bytes)\n"
            "  today:          2026-12-17, checked\n"
            "  next run:       2026-12-18 02:30:00 +05:30 (Fri)\n");
}

TEST(StatusTextTest, APassedDayAndItsNextRun) {
  const backupState s = Day("2026-12-17", true, Passed("2026-12-17T02:30:00+05:30"));
  const absl::Time now = At("2026-12-17T02:30:40+05:30");
  const struct {
    const char* schedule;
    std::string next;
  } cases[] = {
      {"CRON_TZ=Europe/Berlin 0 6 * * 1-5", "2026-12-17 06:00:00 +01:00 (Thu)"},
      {"@every 15m", "every 15m, counted from the daemon's start"},
      {"0 0 30 2 *", "none: the schedule matches no date within five years"},
  };
  for (const auto& c : cases) {
    const Result<Schedule> schedule = ParseSchedule(c.schedule, Zone(kZone));
    ASSERT_TRUE(schedule) << c.schedule;
    const std::string text = StatusText(Configured(), s, *schedule, now, Zone(kZone));
    EXPECT_THAT(text, HasSubstr("\n  verdict:        passed at 2026-12-17 02:30:00 +05:30 "
                                "(40s ago)\n  files:          3 found, 12.1 GB (12100000000 "
                                "bytes)\n  last complete:  none yet\n"));
    EXPECT_THAT(text, Not(HasSubstr("reason:")));
    EXPECT_THAT(text, HasSubstr("\n  next run:       " + c.next + "\n"));
  }
}

TEST(StatusTextTest, WithoutAVerdictSaysWhyAndHowToKeepOne) {
  Config no_state_file = Configured();
  no_state_file.Backup.StateFile.clear();
  Config keeps_none = Configured();
  keeps_none.Backup.KeepVerdict = false;
  Config kept_for_metrics = keeps_none;
  kept_for_metrics.Metrics.Textfile = "/m.prom";
  backupState settling = Day("2026-12-17", false, std::nullopt);
  settling.StableCount = 1;
  const std::string kKeepBoth =
      "To keep the day's verdict, set backup.state_file and backup.keep_verdict: true.\n";
  const std::string kKeepIt =
      "To keep the day's verdict in the state file, set backup.keep_verdict: true.\n";
  const struct {
    const char* name;
    Config cfg;
    std::optional<backupState> state;
    const char* now;
    std::vector<std::string> want;  // lines, in this order
    std::vector<std::string> absent;
  } cases[] = {
      {"no state file configured",
       no_state_file,
       std::nullopt,
       "2026-12-17T10:00:00+05:30",
       {"  state file:     none\n", "  verdict:        none kept: backup.state_file is not set\n",
        "  next run:       2026-12-18 02:30:00 +05:30 (Fri)\n" + kKeepBoth},
       {"today:", "last complete:"}},
      {"the keys that keep it are off",
       keeps_none,
       Day("2026-12-17", true, std::nullopt),
       "2026-12-17T10:00:00+05:30",
       {"  verdict:        none kept: backup.keep_verdict is off\n",
        "  today:          2026-12-17, checked\n", kKeepIt},
       {"last complete:"}},
      {"kept, but no state file yet and the deadline passed",
       Configured(),
       std::nullopt,
       "2026-12-17T07:00:00+05:30",
       {"  verdict:        none yet: the state file does not exist yet\n",
        "  last complete:  none yet\n",
        "  today:          2026-12-17, not checked yet, although the deadline hour 07:00 has "
        "passed\n"},
       {"To keep"}},
      {"kept for the metrics, no check since",
       kept_for_metrics,
       settling,
       "2026-12-17T06:00:00+05:30",
       {"  verdict:        none yet: no check has reached one since the state file keeps it "
        "(metrics.textfile)\n",
        "  today:          2026-12-17, not checked yet (files unchanged over 1 of 3 runs)\n"},
       {"To keep", "deadline"}},
      {"a verdict left from when it was kept",
       keeps_none,
       Day("2026-12-16", true, Passed("2026-12-16T02:30:00+05:30")),
       "2026-12-17T06:00:00+05:30",
       {"  verdict:        passed at 2026-12-16 02:30:00 +05:30 (1d 3h ago)\n",
        "backup.keep_verdict is off: this verdict is no longer updated, and the daemon's next "
        "save drops it. Set backup.keep_verdict: true to keep it.\n"},
       {"last complete:"}},
  };
  const Result<Schedule> schedule = ParseSchedule("30 2 * * *", Zone(kZone));
  ASSERT_TRUE(schedule);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = StatusText(c.cfg, c.state, *schedule, At(c.now), Zone(kZone));
    EXPECT_TRUE(text.starts_with("Backup status of \"db1\" (task \"backup\")\n")) << text;
    size_t from = 0;
    for (const std::string& line : c.want) {
      const size_t at = text.find(line, from);
      EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << text;
      if (at != std::string::npos) from = at + line.size();
    }
    for (const std::string& part : c.absent) EXPECT_THAT(text, Not(HasSubstr(part)));
  }
}

}  // namespace
}  // namespace backup_monitor
