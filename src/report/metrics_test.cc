#include "report/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "base/log.h"
#include "base/testing/captured_log.h"
#include "base/testing/fake_clock.h"
#include "base/testing/test_files.h"
#include "report/run_check.h"

namespace backup_monitor {
namespace {

using testing::MakeFile;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

using Lines = std::vector<std::string>;

absl::Time Utc(int y, int mo, int d, int h, int mi, int s) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), absl::UTCTimeZone());
}

// The sample line of `name` (with its labels) in `text`, or "" when there is none.
std::string Sample(const std::string& text, const std::string& name_and_labels) {
  const std::string start = "\n" + name_and_labels + " ";
  const size_t at = text.find(start);
  if (at == std::string::npos) return "";
  const size_t value = at + start.size();
  return text.substr(value, text.find('\n', value) - value);
}

constexpr char kLabels[] = "{backup_instance=\"db1\",task=\"backup\"}";

class MetricsFileTest : public ::testing::Test {
 protected:
  MetricsFileTest() {
    cfg_.App.Instance = "db1";
    cfg_.App.Task = "backup";
    cfg_.Backup.Folders = {dir_ / "backups"};
    cfg_.Backup.GlobPattern = "*.sql";
    cfg_.Backup.MinFileCount = 1;
    cfg_.Notify.RateLimits = {RateLimitRule{0, "1h"}};  // nothing leaves the machine
    ProcessLogger().SetClock(&clock_);
  }
  ~MetricsFileTest() override { ProcessLogger().SetClock(nullptr); }

  TempDir dir_;
  FakeClock clock_{Utc(2025, 3, 5, 9, 0, 0), absl::UTCTimeZone()};
  Config cfg_;
};

TEST_F(MetricsFileTest, TheSectionIsDecoded) {
  Result<Config> cfg = DecodeConfig("metrics:\n  textfile: /var/lib/x/bm.prom\n  other: 1\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->Metrics.Textfile, "/var/lib/x/bm.prom");
  Result<Config> none = DecodeConfig("app:\n  instance: db1\n");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Metrics.Textfile, "");
}

// A folder that cannot be written costs one line after the run's own, and the run's outcome is
// what it would have been without metrics.
TEST_F(MetricsFileTest, UnwritableFolderIsOneLineAndTheRunGoesOn) {
  MakeFile(dir_ / "backups/a.sql", 10, clock_.Now());
  cfg_.Metrics.Textfile = dir_ / "missing/backup_monitor.prom";
  CapturedLog log;
  const RunOutcome outcome = RunCheck(cfg_, clock_);
  EXPECT_TRUE(outcome.Passed());
  EXPECT_EQ(log.Messages(),
            (Lines{"[db1] Check OK", "Failed to write metrics: write " + cfg_.Metrics.Textfile +
                                         ": no such file or directory"}));
}

// Without the key, and for a run that leaves the metrics out (backup-monitor-check --run), the
// file is not touched.
TEST_F(MetricsFileTest, WithoutTheKeyOrLeftOutNothingIsWritten) {
  MakeFile(dir_ / "backups/a.sql", 10, clock_.Now());
  const std::string prom = dir_ / "backup_monitor.prom";
  struct Case {
    std::string textfile;
    RunReports reports;
  } cases[] = {{"", {}}, {prom, {.metrics = false}}};
  for (const Case& c : cases) {
    cfg_.Metrics.Textfile = c.textfile;
    CapturedLog log;
    RunCheck(cfg_, clock_, c.reports);
    EXPECT_EQ(log.Messages(), Lines{"[db1] Check OK"});
    EXPECT_FALSE(std::filesystem::exists(prom)) << c.textfile;
  }
}

TEST_F(MetricsFileTest, EachRunWritesTheFile) {
  cfg_.Metrics.Textfile = dir_ / "backup_monitor.prom";
  cfg_.Backup.MinFileCount = 2;
  MakeFile(dir_ / "backups/a.sql", 300, clock_.Now());
  MakeFile(dir_ / "backups/b.sql", 100, clock_.Now());
  MakeFile(dir_ / "backups/c.sql", 50, clock_.Now());
  {
    CapturedLog log;
    RunCheck(cfg_, clock_);
  }
  std::string text = ReadText(cfg_.Metrics.Textfile);
  EXPECT_EQ(Sample(text, std::string("backup_monitor_check_passed") + kLabels), "1");
  EXPECT_EQ(Sample(text, std::string("backup_monitor_last_run_timestamp_seconds") + kLabels),
            "1741165200");
  EXPECT_EQ(Sample(text, std::string("backup_monitor_backup_files") + kLabels), "3");
  EXPECT_EQ(Sample(text, std::string("backup_monitor_backup_files_size_bytes") + kLabels), "450");
  EXPECT_EQ(Sample(text, std::string("backup_monitor_smallest_backup_file_size_bytes") + kLabels),
            "50");
  EXPECT_EQ(Sample(text,
                   "backup_monitor_gate_stage{backup_instance=\"db1\",task=\"backup\","
                   "stage=\"checked\"}"),
            "1");

  // The next run fails; its rate-limited alert is counted.
  cfg_.Backup.MinFileCount = 5;
  clock_.Advance(absl::Minutes(1));
  const std::string limited = std::string("backup_monitor_alerts_rate_limited_total") + kLabels;
  const int64_t limited_before = std::stoll(Sample(text, limited));
  {
    CapturedLog log;
    RunCheck(cfg_, clock_);
  }
  text = ReadText(cfg_.Metrics.Textfile);
  EXPECT_EQ(Sample(text, std::string("backup_monitor_check_passed") + kLabels), "0");
  EXPECT_EQ(Sample(text, std::string("backup_monitor_last_verdict_timestamp_seconds") + kLabels),
            "1741165260");
  EXPECT_EQ(std::stoll(Sample(text, limited)), limited_before + 1);
}

// The content check's figures appear only with its key, and count what the check made of each
// distinct file.
TEST_F(MetricsFileTest, ContentFiguresOnlyWithTheContentCheck) {
  cfg_.Metrics.Textfile = dir_ / "backup_monitor.prom";
  MakeFile(dir_ / "backups/a.sql", 300, clock_.Now());  // no format the check knows
  WriteText(dir_ / "backups/b.sql", "-- MySQL dump 10.13\nINSERT INTO t VALUES (1);\n");
  const std::string faulty = std::string("backup_monitor_content_faulty_files") + kLabels;
  const std::string unchecked = std::string("backup_monitor_content_unchecked_files") + kLabels;
  {
    CapturedLog log;
    RunCheck(cfg_, clock_);
  }
  std::string text = ReadText(cfg_.Metrics.Textfile);
  EXPECT_EQ(text.find("backup_monitor_content_"), std::string::npos);

  cfg_.Backup.VerifyContent = true;
  {
    CapturedLog log;
    RunCheck(cfg_, clock_);
  }
  text = ReadText(cfg_.Metrics.Textfile);
  EXPECT_EQ(Sample(text, faulty), "1");
  EXPECT_EQ(Sample(text, unchecked), "1");
}

// The verdict gauges, the last passed verdict and the unreadable folders come from the state
// file's record: a restarted process's first run, which ends at the gate, already reports them.
TEST_F(MetricsFileTest, ARestartedProcessReportsTheKeptVerdictFromItsFirstRun) {
  cfg_.Metrics.Textfile = dir_ / "backup_monitor.prom";
  cfg_.Backup.StateFile = dir_ / "state.json";
  cfg_.Backup.StableRuns = 1;
  cfg_.Backup.Folders.push_back(dir_ / "missing");  // unreadable: it does not exist
  const std::string file = dir_ / "backups/a.sql";
  auto metric = [&](const std::string& name) {
    return Sample(ReadText(cfg_.Metrics.Textfile), name + kLabels);
  };
  // Each run as the daemon's job makes it, with this process's history.
  RunHistory before_restart;
  auto run = [&](RunHistory& history) {
    CapturedLog log;
    const RunOutcome outcome = check(cfg_, clock_);
    WriteRunMetrics(cfg_, outcome, clock_.Now(), history);
    return outcome.stage;
  };
  // A day that passes, then one that fails: one file of two.
  MakeFile(file, 10, clock_.Now() - absl::Hours(1));
  EXPECT_EQ(run(before_restart), RunStage::kFilesChanging);
  EXPECT_EQ(run(before_restart), RunStage::kChecked);
  const absl::Time passed_at = clock_.Now();
  clock_.Advance(absl::Hours(24));
  const absl::Time modified = clock_.Now() - absl::Minutes(30) + absl::Nanoseconds(250'000'000);
  MakeFile(file, 10, modified);
  cfg_.Backup.MinFileCount = 2;
  EXPECT_EQ(run(before_restart), RunStage::kFilesChanging);
  clock_.Advance(absl::Minutes(5));
  EXPECT_EQ(run(before_restart), RunStage::kChecked);
  const absl::Time failed_at = clock_.Now();
  const std::string failed = std::to_string(absl::ToUnixSeconds(failed_at));
  EXPECT_EQ(metric("backup_monitor_check_passed"), "0");
  EXPECT_EQ(metric("backup_monitor_last_verdict_timestamp_seconds"), failed);
  EXPECT_EQ(metric("backup_monitor_last_passed_timestamp_seconds"),
            std::to_string(absl::ToUnixSeconds(passed_at)));
  EXPECT_EQ(metric("backup_monitor_newest_backup_file_timestamp_seconds"),
            std::to_string(absl::ToUnixSeconds(modified)));
  EXPECT_EQ(metric("backup_monitor_unreadable_folders"), "1");
  const std::string before = ReadText(cfg_.Metrics.Textfile);

  // The restart: a process with no history of its own, its first run an hour later.
  std::filesystem::remove(cfg_.Metrics.Textfile);
  clock_.Advance(absl::Hours(1));
  RunHistory after_restart;
  EXPECT_EQ(run(after_restart), RunStage::kAlreadyChecked);
  for (const std::string name :
       {"backup_monitor_check_passed", "backup_monitor_last_verdict_timestamp_seconds",
        "backup_monitor_last_passed_timestamp_seconds", "backup_monitor_unreadable_folders"}) {
    EXPECT_EQ(metric(name), Sample(before, name + kLabels)) << name;
  }
  EXPECT_EQ(metric("backup_monitor_last_run_timestamp_seconds"),
            std::to_string(absl::ToUnixSeconds(clock_.Now())));
  // What only a walk sees waits for this process's first walk.
  EXPECT_EQ(metric("backup_monitor_backup_files"), "");
  EXPECT_EQ(metric("backup_monitor_newest_backup_file_timestamp_seconds"), "");
}

// Once today is checked, the runs that stop at the gate keep the day's files and verdict.
TEST_F(MetricsFileTest, RunsStoppedByTheGateKeepTheLastFiguresAndTellTheirStage) {
  RunHistory history;
  MakeFile(dir_ / "a.sql", 2048, clock_.Now());
  RunOutcome checked;
  checked.started = Utc(2025, 3, 5, 9, 0, 0);
  checked.stage = RunStage::kChecked;
  checked.files = {dir_ / "a.sql"};
  checked.alert_messages = {"Too few files"};
  checked.walk_duration = absl::Milliseconds(1500);
  checked.stable_count = 3;
  history.Add(cfg_, checked, Utc(2025, 3, 5, 9, 0, 2));

  RunOutcome skipped;
  skipped.started = Utc(2025, 3, 5, 10, 0, 0);
  skipped.stage = RunStage::kAlreadyChecked;
  skipped.stable_count = 3;
  const MetricsSnapshot s = history.Add(cfg_, skipped, Utc(2025, 3, 5, 10, 0, 0));
  EXPECT_EQ(s.last_run_seconds, absl::ToUnixSeconds(skipped.started));
  EXPECT_EQ(s.last_verdict_seconds, absl::ToUnixSeconds(Utc(2025, 3, 5, 9, 0, 2)));
  EXPECT_EQ(s.passed, false);
  ASSERT_TRUE(s.files);
  EXPECT_EQ(s.files->found, 1);
  EXPECT_EQ(s.files->total_bytes, 2048);
  EXPECT_EQ(s.walk_seconds, 1.5);
  ASSERT_LT(s.current_stage, s.stages.size());
  EXPECT_EQ(s.stages[s.current_stage], "already_checked");
  EXPECT_EQ(s.stable_runs, 3);

  // A fresh process knows no verdict and no files until its runs give them.
  RunHistory fresh;
  const MetricsSnapshot first = fresh.Add(cfg_, skipped, Utc(2025, 3, 5, 10, 0, 0));
  EXPECT_FALSE(first.passed);
  EXPECT_FALSE(first.last_verdict_seconds);
  EXPECT_FALSE(first.files);
}

}  // namespace
}  // namespace backup_monitor
