#include "monitor/check.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/time/civil_time.h"
#include "base/log.h"
#include "base/testing/captured_log.h"
#include "base/testing/fake_clock.h"
#include "base/testing/test_files.h"
#include "monitor/state.h"

namespace backup_monitor {
namespace {

using testing::MakeFile;
using testing::OtherProcessLock;
using testing::ReadText;
using testing::RunWithPrivateMounts;
using testing::TempDir;
using testing::WriteText;

using Lines = std::vector<std::string>;

// A rule that refuses every alert: the dispatch then writes exactly one line, which shows in the
// log where the run handed its alert over, and nothing leaves the machine.
const char kRefused[] = "Rate limit exceeded for db1-backup \u2014 alert skipped";

absl::Time Utc(int y, int mo, int d, int h, int mi, int s) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), absl::UTCTimeZone());
}

class CheckTest : public ::testing::Test {
 protected:
  CheckTest() {
    cfg_.App.Instance = "db1";
    cfg_.App.Task = "backup";
    cfg_.Backup.Folders = {dir_ / "{YYYY}/{mm}/{dd}"};
    cfg_.Backup.GlobPattern = "*.sql";
    cfg_.Notify.RateLimits = {RateLimitRule{0, "1h"}};
    ProcessLogger().SetClock(&clock_);
  }
  ~CheckTest() override { ProcessLogger().SetClock(nullptr); }

  // One run; its log messages, each without date header and final line break.
  Lines Run(absl::Duration state_lock_timeout = kStateLockTimeout) {
    CapturedLog log;
    check(cfg_, clock_, state_lock_timeout);
    return log.Messages();
  }

  TempDir dir_;
  FakeClock clock_{Utc(2025, 3, 5, 9, 0, 0), absl::UTCTimeZone()};
  const absl::Time backup_time_ = Utc(2025, 3, 5, 2, 14, 7) + absl::Nanoseconds(250'000'000);
  Config cfg_;
};

TEST_F(CheckTest, Verdicts) {
  const std::string day = dir_ / "2025/03/05";
  MakeFile(day + "/full-20250305-0200.sql.gz", 100, backup_time_);
  MakeFile(day + "/full-20250305-0300.sql.gz", 10, backup_time_);
  MakeFile(day + "/full-20250304-0200.sql.gz", 1, backup_time_);
  MakeFile(dir_ / "2025/03/04/full-20250305-0100.sql.gz", 1, backup_time_);
  MakeFile(dir_ / "two/a.sql", 10, backup_time_);
  MakeFile(dir_ / "two/b.sql", 12, backup_time_);
  MakeFile(dir_ / "links/big.dat", 500, backup_time_);
  std::filesystem::create_symlink(dir_ / "links/big.dat", dir_ / "links/big.sql");
  std::filesystem::create_symlink(dir_ / "links/gone", dir_ / "links/dangling.sql");
  std::filesystem::create_directory(dir_ / "loops");
  std::filesystem::create_symlink("loop.sql", dir_ / "loops/loop.sql");
  MakeFile(dir_ / "loops/fine.sql", 500, backup_time_);

  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::string pattern;
    int64_t min_count, min_size;
    bool always;
    Lines log;
  } cases[] = {
      {"placeholders; a file of exactly the minimum size is not small",
       {dir_ / "{YYYY}/{mm}/{dd}"},
       "full-{YYYY}{mm}{dd}-*.sql.gz",
       3,
       100,
       false,
       {kRefused,
        "[db1] Check Failed: Only 2 backup files found, expected at least 3 files\n"
        "Files too small:- " +
            day + "/full-20250305-0300.sql.gz (10 bytes)"}},
      {"small files listed with nothing between them",
       {dir_ / "two"},
       "*.sql",
       2,
       13,
       false,
       {kRefused, "[db1] Check Failed: Files too small:- " + (dir_ / "two/a.sql") +
                      " (10 bytes)- " + (dir_ / "two/b.sql") + " (12 bytes)"}},
      {"a folder configured twice is counted and sized twice",
       {dir_ / "two", dir_ / "two"},
       "a.sql",
       3,
       11,
       false,
       {kRefused,
        "[db1] Check Failed: Only 2 backup files found, expected at least 3 files\n"
        "Files too small:- " +
            (dir_ / "two/a.sql") + " (10 bytes)- " + (dir_ / "two/a.sql") + " (10 bytes)"}},
      {"a dangling link is counted but not sized; a link is sized by its target",
       {dir_ / "links"},
       "*.sql",
       2,
       500,
       false,
       {"[db1] Check OK"}},
      {"a file whose size cannot be read is never taken for one big enough",
       {dir_ / "loops"},
       "*.sql",
       2,
       100,
       false,
       {kRefused, "[db1] Check Failed: Files whose size could not be read:- " +
                      (dir_ / "loops/loop.sql") + " (too many levels of symbolic links)"}},
      {"without a minimum size nothing is sized",
       {dir_ / "loops"},
       "*.sql",
       2,
       0,
       false,
       {"[db1] Check OK"}},
      {"no folders, minimum count 1",
       {},
       "*.sql",
       1,
       0,
       false,
       {kRefused, "[db1] Check Failed: Only 0 backup files found, expected at least 1 files"}},
      {"minimum count and size 0 never fail", {dir_ / "two"}, "*", 0, 0, false, {"[db1] Check OK"}},
      {"a missing folder is logged and contributes nothing",
       {dir_ / "nope", dir_ / "two"},
       "b.sql",
       1,
       12,
       false,
       {"Skipping path due to error: " + (dir_ / "nope") + " (lstat " + (dir_ / "nope") +
            ": no such file or directory)",
        "[db1] Check OK"}},
  };
  for (const Case& c : cases) {
    cfg_.Backup.Folders = c.folders;
    cfg_.Backup.GlobPattern = c.pattern;
    cfg_.Backup.MinFileCount = c.min_count;
    cfg_.Backup.MinFileSizeBytes = c.min_size;
    cfg_.Notify.Always = c.always;
    EXPECT_EQ(Run(), c.log) << c.name;
  }
}

// Reading a day's dumps takes long enough for the next runs to pass the gate as well; they end at
// once instead of reading the same files and alerting a second time.
TEST_F(CheckTest, OneRunAtATimeReadsTheContent) {
  MakeFile(dir_ / "two/a.sql", 10, backup_time_);
  cfg_.Backup.Folders = {dir_ / "two", dir_ / "two"};
  cfg_.Backup.VerifyContent = true;
  {
    std::lock_guard reading(ChecksReadingFiles());
    EXPECT_EQ(Run(),
              Lines{"[db1] Checks of an earlier run still reading the files \u2014 skipping"});
  }
  // A path found twice is read once.
  EXPECT_EQ(Run(), (Lines{"[db1] Content check: 0 complete, 0 incomplete or corrupt, 1 not "
                          "content-checked",
                          "[db1] Check OK"}));
}

// A passed check is logged before the status message is handed over; a webhook of a scheme the
// channel refuses makes the handover visible without any network.
TEST_F(CheckTest, StatusMessageFollowsTheOkLine) {
  MakeFile(dir_ / "two/a.sql", 10, backup_time_);
  cfg_.Backup.Folders = {dir_ / "two"};
  cfg_.Notify.Always = true;
  cfg_.Notify.DiscordWebhookUrls = {"ftp://127.0.0.1/hook"};
  EXPECT_EQ(Run(), (Lines{"[db1] Check OK",
                          "Discord info failed: discord POST failed for webhook 1: unsupported "
                          "URL scheme: only http and https are allowed"}));
  cfg_.Notify.Always = false;
  EXPECT_EQ(Run(), (Lines{"[db1] Check OK"}));
}

// The gate: with a state file, runs wait for today's backup to stay the same, then check once.
class GateTest : public CheckTest {
 protected:
  GateTest() {
    cfg_.Backup.StateFile = state_path_;
    MakeFile(dir_ / "2025/03/05/a.sql", 2048, backup_time_);
  }
  std::string StateFile(const std::string& date, bool alerted, int64_t count,
                        const std::string& mod_time = "2025-03-05T02:14:07.25Z") {
    return "{\n  \"date\": \"" + date + "\",\n  \"alerted\": " + (alerted ? "true" : "false") +
           ",\n  \"snapshots\": {\n    \"" + (dir_ / "2025/03/05/a.sql") +
           "\": {\n      \"size\": 2048,\n      \"mod_time\": \"" + mod_time +
           "\"\n    }\n  },\n  \"stable_count\": " + std::to_string(count) + "\n}";
  }

  const std::string state_path_ = dir_ / "state.json";
};

TEST_F(GateTest, ADayOfRuns) {
  const Lines in_progress = {"[db1] Backup in progress \u2014 files still changing"};
  const Lines checks = {"[db1] Backup files stable \u2014 running checks", "[db1] Check OK"};
  const Lines skipping = {"[db1] Already alerted today \u2014 skipping"};
  auto stable = [](int n, int of) {
    return Lines{"[db1] Backup stable " + std::to_string(n) + "/" + std::to_string(of) +
                 " runs \u2014 waiting"};
  };
  struct Case {
    int64_t stable_runs;
    std::vector<Lines> runs;
  } cases[] = {
      {0, {in_progress, stable(1, 5), stable(2, 5), stable(3, 5), stable(4, 5), checks, skipping}},
      {-2, {in_progress, stable(1, 5), stable(2, 5), stable(3, 5), stable(4, 5), checks, skipping}},
      {1, {in_progress, checks, skipping}},
      {3, {in_progress, stable(1, 3), stable(2, 3), checks, skipping}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(state_path_);
    cfg_.Backup.StableRuns = c.stable_runs;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_EQ(Run(), c.runs[i]) << "stable_runs " << c.stable_runs << ", run " << i + 1;
      if (i == 0) {
        EXPECT_EQ(ReadText(state_path_), StateFile("2025-03-05", false, 0));
      }
    }
    const int64_t required = c.stable_runs >= 1 ? c.stable_runs : 5;
    EXPECT_EQ(ReadText(state_path_), StateFile("2025-03-05", true, required));
  }

  // The next local day starts over.
  clock_.Advance(absl::Hours(24));
  MakeFile(dir_ / "2025/03/06/a.sql", 10, clock_.Now() - absl::Hours(1));
  EXPECT_EQ(Run(), in_progress);
}

// Each day's total against the last checked day's, kept in the state file from one run (and one
// process) to the next.
TEST_F(GateTest, ShrinkAgainstTheLastCheckedDay) {
  cfg_.Backup.StableRuns = 1;
  cfg_.Backup.MaxShrinkPercent = 50;
  const Lines settled = {"[db1] Backup files stable \u2014 running checks"};
  struct Day {
    int64_t bytes;     // today's single file
    std::string fail;  // the verdict's message, or empty for a passed check
  } days[] = {
      {2048, ""},  // the first day has nothing to compare
      {1000, "Backup total 1.0 kB is 51% below 2.0 kB of 2025-03-05"},
      {1000, ""},
      {500, ""},  // exactly 50% below is allowed
      {249, "Backup total 249 B is 50% below 500 B of 2025-03-08"},
      {4'500'000'000, ""},
      {1'665'000'000, "Backup total 1.7 GB is 63% below 4.5 GB of 2025-03-10"},
  };
  for (size_t i = 0; i < std::size(days); ++i) {
    const absl::CivilDay civil = absl::CivilDay(2025, 3, 5) + static_cast<int>(i);
    const std::string date = absl::FormatCivilTime(civil);
    clock_.Set(absl::FromCivil(absl::CivilSecond(civil) + int64_t{9} * 3600, absl::UTCTimeZone()));
    const std::string folder =
        dir_ / absl::FormatTime("%Y/%m/%d", clock_.Now(), absl::UTCTimeZone());
    std::filesystem::remove_all(dir_ / "2025");
    const std::string file = folder + "/a.sql";
    MakeFile(file, 0, clock_.Now());
    std::filesystem::resize_file(file, days[i].bytes);  // sparse: gigabytes use no disk
    const timespec mtime = absl::ToTimespec(clock_.Now() - absl::Hours(1));
    const timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    Run();  // the day's first run sees the files change
    Lines expected = settled;
    if (days[i].fail.empty()) {
      expected.push_back("[db1] Check OK");
    } else {
      expected.push_back(kRefused);
      expected.push_back("[db1] Check Failed: " + days[i].fail);
    }
    EXPECT_EQ(Run(), expected) << date;
    EXPECT_NE(ReadText(state_path_)
                  .find("\"last_total\": {\n    \"date\": \"" + date +
                        "\",\n    \"bytes\": " + std::to_string(days[i].bytes) + "\n  }"),
              std::string::npos)
        << date;
  }

  // Without the key the total is neither used nor kept: the file is as it always was.
  cfg_.Backup.MaxShrinkPercent = 0;
  clock_.Advance(absl::Hours(24));
  MakeFile(dir_ / "2025/03/12/a.sql", 10, clock_.Now() - absl::Hours(1));
  Run();
  EXPECT_EQ(Run(), (Lines{settled[0], "[db1] Check OK"}));
  EXPECT_EQ(ReadText(state_path_).find("last_total"), std::string::npos);
}

// A day without a backup, or whose other checks failed, never becomes the baseline: it would
// switch the check off (a total of 0) or lower the bar for the days after.
TEST_F(GateTest, ShrinkBaselineIsTheLastDayWhoseOtherChecksPassed) {
  cfg_.Backup.StableRuns = 1;
  cfg_.Backup.MaxShrinkPercent = 50;
  cfg_.Backup.MinFileCount = 1;
  cfg_.Backup.MinFileSizeBytes = 500;
  std::filesystem::remove_all(dir_ / "2025");
  struct Day {
    int64_t bytes;  // today's single file; 0: no file at all
    std::string verdict;
  } days[] = {
      {10'000'000, "[db1] Check OK"},
      {0,
       "[db1] Check Failed: Only 0 backup files found, expected at least 1 files\n"
       "Backup total 0 B is 100% below 10.0 MB of 2025-03-05"},
      {400,
       "[db1] Check Failed: Files too small:- FILE (400 bytes)\n"
       "Backup total 400 B is 100% below 10.0 MB of 2025-03-05"},
      {100'000, "[db1] Check Failed: Backup total 100.0 kB is 99% below 10.0 MB of 2025-03-05"},
  };
  for (size_t i = 0; i < std::size(days); ++i) {
    const absl::CivilDay civil = absl::CivilDay(2025, 3, 5) + static_cast<int>(i);
    clock_.Set(absl::FromCivil(absl::CivilSecond(civil) + int64_t{9} * 3600, absl::UTCTimeZone()));
    const std::string file =
        dir_ / absl::FormatTime("%Y/%m/%d/a.sql", clock_.Now(), absl::UTCTimeZone());
    if (days[i].bytes > 0) MakeFile(file, days[i].bytes, clock_.Now() - absl::Hours(1));
    // A day without files checks at once, from the deadline hour on; one with files once they
    // stood still for a run.
    cfg_.Backup.DeadlineHour = days[i].bytes > 0 ? 0 : 8;
    if (days[i].bytes > 0) Run();
    const Lines log = Run();
    ASSERT_FALSE(log.empty()) << i;
    std::string want = days[i].verdict;
    if (const size_t at = want.find("FILE"); at != std::string::npos) want.replace(at, 4, file);
    EXPECT_EQ(log.back(), want) << i;
  }
}

// With a key that reads it, the state file keeps the day's verdict after its specified members,
// and the last complete day; a run that finds the day checked hands that verdict on.
TEST_F(GateTest, TheVerdictIsKeptAndHandedOnForTheRestOfTheDay) {
  cfg_.Backup.StableRuns = 1;
  cfg_.Backup.MinFileCount = 2;
  cfg_.Backup.KeepVerdict = true;
  std::filesystem::create_directories(dir_ / "2025/03/05/locked");
  ::chmod((dir_ / "2025/03/05/locked").c_str(), 0);
  const bool root_reads_anything = ::access((dir_ / "2025/03/05/locked").c_str(), R_OK) == 0;
  Run();
  CapturedLog log;
  const RunOutcome checked = check(cfg_, clock_);
  ::chmod((dir_ / "2025/03/05/locked").c_str(), 0700);
  ASSERT_TRUE(checked.verdict);
  EXPECT_TRUE(checked.verdict_is_today);
  EXPECT_FALSE(checked.verdict->Passed);
  EXPECT_EQ(checked.verdict->Reasons,
            (Lines{"Only 1 backup files found, expected at least 2 files"}));

  const Result<backupState> kept = loadState(state_path_);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->LastVerdict);
  EXPECT_EQ(kept->LastVerdict->Time.Instant, clock_.Now());
  EXPECT_EQ(kept->LastVerdict->Reasons, checked.verdict->Reasons);
  EXPECT_EQ(kept->LastVerdict->Files, 1);
  EXPECT_EQ(kept->LastVerdict->Bytes, 2048);
  if (!root_reads_anything) {
    ASSERT_EQ(kept->LastVerdict->UnreadableFolders.size(), 1u);
    EXPECT_EQ(kept->LastVerdict->UnreadableFolders[0].path, dir_ / "2025/03/05/locked");
  }
  EXPECT_FALSE(kept->LastComplete);  // a failed day is no complete day
  // The specified members come first, unchanged.
  const std::string text = ReadText(state_path_);
  EXPECT_EQ(text.substr(0, text.find(",\n  \"verdict\"")) + "\n}",
            StateFile("2025-03-05", true, 1));

  clock_.Advance(absl::Hours(1));
  const RunOutcome later = check(cfg_, clock_);
  EXPECT_EQ(later.stage, RunStage::kAlreadyChecked);
  ASSERT_TRUE(later.verdict);
  EXPECT_TRUE(later.verdict_is_today);
  EXPECT_FALSE(later.verdict->Passed);

  // The next day starts over, but the last verdict stands until the day has its own.
  clock_.Advance(absl::Hours(24));
  const RunOutcome next_day = check(cfg_, clock_);
  EXPECT_EQ(next_day.stage, RunStage::kWaitingForStart);
  ASSERT_TRUE(next_day.verdict);
  EXPECT_FALSE(next_day.verdict_is_today);

  // Without a key that reads it, nothing is kept: the file holds its specified members only.
  cfg_.Backup.KeepVerdict = false;
  clock_.Set(Utc(2025, 3, 7, 9, 0, 0));
  MakeFile(dir_ / "2025/03/07/a.sql", 2048, clock_.Now() - absl::Hours(1));
  MakeFile(dir_ / "2025/03/07/b.sql", 2048, clock_.Now() - absl::Hours(1));
  Run();
  EXPECT_EQ(Run().back(), "[db1] Check OK");
  EXPECT_EQ(ReadText(state_path_).find("verdict"), std::string::npos);
}

// The last complete day goes with every run's outcome: from the record while the state file
// keeps it, across failed days too; without a state file, a run's own verdict when it is one.
TEST_F(GateTest, TheLastCompleteDayGoesWithEveryOutcome) {
  cfg_.Backup.StableRuns = 1;
  cfg_.Backup.KeepVerdict = true;
  CapturedLog log;
  EXPECT_FALSE(check(cfg_, clock_).last_complete);  // files changing: none yet
  const RunOutcome passed = check(cfg_, clock_);
  ASSERT_TRUE(passed.Passed());
  const std::optional<CompleteDay> day = passed.last_complete;
  ASSERT_TRUE(day);
  EXPECT_EQ(day->Date, "2025-03-05");
  EXPECT_EQ(day->Time.Instant, clock_.Now());
  EXPECT_EQ(day->Bytes, 2048);

  clock_.Advance(absl::Hours(24));
  MakeFile(dir_ / "2025/03/06/a.sql", 10, clock_.Now() - absl::Hours(1));
  cfg_.Backup.MinFileCount = 2;
  for (RunStage stage : {RunStage::kFilesChanging, RunStage::kChecked, RunStage::kAlreadyChecked}) {
    const RunOutcome outcome = check(cfg_, clock_);
    EXPECT_EQ(outcome.stage, stage);
    ASSERT_TRUE(outcome.last_complete);
    EXPECT_EQ(outcome.last_complete->Time.Instant, day->Time.Instant);
  }

  cfg_.Backup.StateFile.clear();
  EXPECT_FALSE(check(cfg_, clock_).last_complete);  // failed
  cfg_.Backup.MinFileCount = 1;
  const RunOutcome ungated = check(cfg_, clock_);
  ASSERT_TRUE(ungated.last_complete);
  EXPECT_EQ(ungated.last_complete->Date, "2025-03-06");
  EXPECT_EQ(ungated.last_complete->Bytes, 10);
}

// A run that gets the content lock after an overlapping run gave the day its verdict (and let
// go of the lock) reads the state again and stops: the files are read, and alerted on, once.
TEST_F(GateTest, ARunBehindAnotherRereadsTheStateOnceItHasTheContentLock) {
  cfg_.Backup.StableRuns = 1;
  cfg_.Backup.VerifyContent = true;
  Run();  // in progress: the snapshot is stored
  // While this run walks, an overlapping run that passed the gate first saves the day's verdict.
  struct OtherRunSaves : WalkProgress {
    std::string state_path, text;
    void EntryVisited() override {}
    void FileFound(const std::string&) override { WriteText(state_path, text); }
    void WalkEnded() override {}
  } other;
  other.state_path = state_path_;
  other.text = StateFile("2025-03-05", true, 1);
  SetWalkProgress(&other);
  CapturedLog log;
  const RunOutcome outcome = check(cfg_, clock_);
  SetWalkProgress(nullptr);
  EXPECT_EQ(outcome.stage, RunStage::kAlreadyChecked);
  EXPECT_EQ(log.Messages(), (Lines{"[db1] Backup files stable \u2014 running checks",
                                   "[db1] Already alerted today \u2014 skipping"}));
  EXPECT_EQ(ReadText(state_path_), other.text);

  // A run that finds the lock held ends at once, at its own stage.
  WriteText(state_path_, StateFile("2025-03-05", false, 0));
  std::unique_lock reading(ChecksReadingFiles());
  RunStage stage = RunStage::kChecked;
  std::thread run([&] { stage = check(cfg_, clock_).stage; });
  run.join();
  EXPECT_EQ(stage, RunStage::kEarlierRunReading);
}

TEST_F(GateTest, WaitingForTheBackupToStart) {
  std::filesystem::remove_all(dir_ / "2025");
  MakeFile(dir_ / "2025/03/05/old.sql", 10, Utc(2025, 3, 4, 23, 0, 0));  // yesterday's
  cfg_.Backup.MinFileCount = 2;
  cfg_.Backup.StableRuns = 2;
  const Lines waiting = {"[db1] No files modified today \u2014 waiting for backup to start"};
  struct Case {
    int64_t deadline_hour;
    std::vector<std::pair<absl::CivilSecond, Lines>> runs;
  } cases[] = {
      {0,
       {{absl::CivilSecond(2025, 3, 5, 0, 0, 0), waiting},
        {absl::CivilSecond(2025, 3, 5, 23, 59, 59), waiting}}},
      {-1, {{absl::CivilSecond(2025, 3, 5, 23, 59, 59), waiting}}},
      {24, {{absl::CivilSecond(2025, 3, 5, 23, 59, 59), waiting}}},
      {7,
       {{absl::CivilSecond(2025, 3, 5, 6, 59, 59), waiting},
        {absl::CivilSecond(2025, 3, 5, 7, 0, 0),
         {"[db1] Backup in progress \u2014 files still changing"}},
        {absl::CivilSecond(2025, 3, 5, 7, 1, 0), {"[db1] Backup stable 1/2 runs \u2014 waiting"}},
        {absl::CivilSecond(2025, 3, 5, 7, 2, 0),
         {"[db1] Backup files stable \u2014 running checks", kRefused,
          "[db1] Check Failed: Only 1 backup files found, expected at least 2 files"}}}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(state_path_);
    cfg_.Backup.DeadlineHour = c.deadline_hour;
    for (const auto& [at, log] : c.runs) {
      clock_.Set(absl::FromCivil(at, absl::UTCTimeZone()));
      EXPECT_EQ(Run(), log) << "deadline " << c.deadline_hour << " at " << at;
    }
    // Waiting saves nothing.
    EXPECT_EQ(std::filesystem::exists(state_path_), c.deadline_hour == 7);
  }
}

// After the deadline no backup at all still ends in a check, and the count check fails.
TEST_F(GateTest, NoBackupAtAllAfterTheDeadline) {
  cfg_.Backup.Folders = {dir_ / "nothing-here"};
  cfg_.Backup.DeadlineHour = 7;
  cfg_.Backup.StableRuns = 1;
  cfg_.Backup.MinFileCount = 1;
  clock_.Set(Utc(2025, 3, 5, 7, 0, 0));
  const std::string skip = "Skipping path due to error: " + (dir_ / "nothing-here") + " (lstat " +
                           (dir_ / "nothing-here") + ": no such file or directory)";
  EXPECT_EQ(Run(), (Lines{skip, "[db1] Backup files stable \u2014 running checks", kRefused,
                          "[db1] Check Failed: Only 0 backup files found, expected at least 1 "
                          "files"}));
  EXPECT_EQ(ReadText(state_path_),
            "{\n  \"date\": \"2025-03-05\",\n  \"alerted\": true,\n  \"snapshots\": {},\n"
            "  \"stable_count\": 1\n}");
}

TEST_F(GateTest, StoredStatesOfEarlierRuns) {
  const Lines in_progress = {"[db1] Backup in progress \u2014 files still changing"};
  struct Case {
    const char* name;
    std::string stored;
    Lines log;
    std::string saved;
  } cases[] = {
      {"yesterday's alerted state is replaced", StateFile("2025-03-04", true, 5), in_progress,
       StateFile("2025-03-05", false, 0)},
      {"a malformed file counts as another day", "{\"date\": \"2025-03-05\", \"alerted\": tr",
       in_progress, StateFile("2025-03-05", false, 0)},
      {"snapshots as a list count as another day",
       R"({"date":"2025-03-05","alerted":true,"snapshots":[],"stable_count":4})", in_progress,
       StateFile("2025-03-05", false, 0)},
      {"the same instant in another offset is the same snapshot; the offset is kept",
       StateFile("2025-03-05", false, 1, "2025-03-04T21:14:07.25-05:00"),
       {"[db1] Backup stable 2/5 runs \u2014 waiting"},
       StateFile("2025-03-05", false, 2, "2025-03-04T21:14:07.25-05:00")},
      {"a rewrite with the same size and a new time is a change",
       StateFile("2025-03-05", false, 3, "2025-03-05T02:14:07.24Z"), in_progress,
       StateFile("2025-03-05", false, 0)},
      {"today's alerted state skips the run and is left alone",
       StateFile("2025-03-05", true, 5),
       {"[db1] Already alerted today \u2014 skipping"},
       StateFile("2025-03-05", true, 5)},
  };
  for (const Case& c : cases) {
    WriteText(state_path_, c.stored);
    EXPECT_EQ(Run(), c.log) << c.name;
    EXPECT_EQ(ReadText(state_path_), c.saved) << c.name;
  }
}

// Snapshots taken in a zone other than UTC carry its offset at the file's time.
TEST_F(GateTest, SnapshotsCarryTheLocalOffset) {
  absl::TimeZone berlin;
  ASSERT_TRUE(absl::LoadTimeZone("Europe/Berlin", &berlin));
  clock_.SetZone(berlin);
  EXPECT_EQ(Run(), (Lines{"[db1] Backup in progress \u2014 files still changing"}));
  EXPECT_EQ(ReadText(state_path_),
            StateFile("2025-03-05", false, 0, "2025-03-05T03:14:07.25+01:00"));
}

// A path that is not UTF-8 is stored with U+FFFD, so it never matches its stored entry again.
TEST_F(GateTest, PathThatIsNotUtf8NeverSettles) {
  MakeFile(dir_ / "2025/03/05/b\xff.sql", 1, backup_time_);
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(Run(), (Lines{"[db1] Backup in progress \u2014 files still changing"}));
  }
  EXPECT_EQ(ReadText(state_path_),
            "{\n  \"date\": \"2025-03-05\",\n  \"alerted\": false,\n  \"snapshots\": {\n"
            "    \"" +
                (dir_ / "2025/03/05/a.sql") +
                "\": {\n      \"size\": 2048,\n"
                "      \"mod_time\": \"2025-03-05T02:14:07.25Z\"\n    },\n"
                "    \"" +
                (dir_ / "2025/03/05/b\\ufffd.sql") +
                "\": {\n      \"size\": 1,\n"
                "      \"mod_time\": \"2025-03-05T02:14:07.25Z\"\n    }\n"
                "  },\n  \"stable_count\": 0\n}");
}

TEST_F(GateTest, FailedSavesAreLoggedAndTheRunGoesOn) {
  cfg_.Backup.StateFile = dir_ / "no-such-dir/state.json";
  const Lines expected = {"Failed to save state: open " + (dir_ / "no-such-dir/state.json") +
                              ": no such file or directory",
                          "[db1] Backup in progress \u2014 files still changing"};
  EXPECT_EQ(Run(), expected);
  EXPECT_EQ(Run(), expected);

  // A directory in the file's place: loads as a fresh record, every save fails.
  std::filesystem::create_directory(dir_ / "dir-state");
  cfg_.Backup.StateFile = dir_ / "dir-state";
  EXPECT_EQ(Run(), (Lines{"Failed to save state: open " + (dir_ / "dir-state") + ": is a directory",
                          "[db1] Backup in progress \u2014 files still changing"}));
}

// app.log_severities raises a failed save to err; tests/e2e/test_log_severities.py sees the other
// lines it raises on the wire, from the real daemon.
TEST_F(GateTest, AFailedSaveIsAnErrorUnderLogSeverities) {
  cfg_.Backup.StateFile = dir_ / "no-such-dir/state.json";
  for (const bool log_severities : {false, true}) {
    SCOPED_TRACE(log_severities);
    cfg_.App.LogSeverities = log_severities;
    CapturedLog log;
    check(cfg_, clock_, kStateLockTimeout);
    ASSERT_EQ(log.Messages().size(), 2u);
    EXPECT_TRUE(log.Messages()[0].starts_with("Failed to save state: ")) << log.Messages()[0];
    EXPECT_EQ(log.Severities(), (std::vector<Severity>{
                                    log_severities ? Severity::kErr : Severity::kInfo,
                                    Severity::kInfo,
                                }));
  }
}

// A read-only file system: the stable state is read, the checks run, and only the final save
// fails, after the verdict.
TEST_F(GateTest, ReadOnlyStateFolderFailsTheLastSave) {
  const std::string mnt = dir_ / "mnt";
  std::filesystem::create_directory(mnt);
  cfg_.Backup.StateFile = mnt + "/state.json";
  cfg_.Backup.StableRuns = 1;
  const std::string stored = StateFile("2025-03-05", false, 0);
  const std::string out = RunWithPrivateMounts([&]() -> std::string {
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) return "SKIP: mount failed";
    WriteText(cfg_.Backup.StateFile, stored);
    if (::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return "SKIP: remount failed";
    }
    return absl::StrJoin(Run(), "|") + "|" + ReadText(cfg_.Backup.StateFile);
  });
  if (out.starts_with("SKIP")) GTEST_SKIP() << out;
  EXPECT_EQ(out,
            "[db1] Backup files stable \u2014 running checks|[db1] Check OK|"
            "Failed to save state: open " +
                cfg_.Backup.StateFile + ": read-only file system|" + stored);
}

// A full disk: the save in the gate fails, the run still logs its line, and the short file left
// behind counts as another day's state at the next run.
TEST_F(GateTest, FullDiskFailsTheSaveAndTheRunGoesOn) {
  for (int i = 0; i < 100; ++i) {
    MakeFile(dir_ / ("2025/03/05/part-" + std::to_string(i) + ".sql"), 1, backup_time_);
  }
  const std::string mnt = dir_ / "mnt";
  std::filesystem::create_directory(mnt);
  cfg_.Backup.StateFile = mnt + "/state.json";
  const std::string out = RunWithPrivateMounts([&]() -> std::string {
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4k") != 0) return "SKIP: mount failed";
    return absl::StrJoin(Run(), "|") + "|" + absl::StrJoin(Run(), "|");
  });
  if (out.starts_with("SKIP")) GTEST_SKIP() << out;
  const std::string once = "Failed to save state: write " + cfg_.Backup.StateFile +
                           ": no space left on device|"
                           "[db1] Backup in progress \u2014 files still changing";
  EXPECT_EQ(out, once + "|" + once);
}

// A state file locked by a stuck process: a run that cannot load it ends at once, without
// walking, checking or alerting, since a fresh record could check (and alert) a day already
// done; a save that cannot be made is logged like any failed save.
TEST_F(GateTest, AStateFileLockedByAnotherProcess) {
  cfg_.Backup.MinFileCount = 2;  // so that a check would fail and alert
  const std::string stable_4 = StateFile("2025-03-05", false, 4);
  const std::string timed_out = "lock " + state_path_ + ": timed out after 200ms";
  WriteText(state_path_, stable_4);
  {
    OtherProcessLock exclusive(state_path_, LOCK_EX);
    ASSERT_TRUE(exclusive.locked());
    EXPECT_EQ(Run(absl::Milliseconds(200)),
              (Lines{"[db1] Failed to load state: " + timed_out + " \u2014 skipping"}));
    EXPECT_EQ(ReadText(state_path_), stable_4);
  }
  {
    // A reader that holds on: the load goes ahead, the save gives up.
    OtherProcessLock shared(state_path_, LOCK_SH);
    ASSERT_TRUE(shared.locked());
    EXPECT_EQ(Run(absl::Milliseconds(200)),
              (Lines{"[db1] Backup files stable \u2014 running checks", kRefused,
                     "[db1] Check Failed: Only 1 backup files found, expected at least 2 files",
                     "Failed to save state: " + timed_out}));
    EXPECT_EQ(ReadText(state_path_), stable_4);
  }
}

TEST_F(GateTest, TheOutcomeTellsWhereEachRunEnded) {
  cfg_.Backup.StableRuns = 2;
  cfg_.Backup.MinFileCount = 2;
  const std::string file = dir_ / "2025/03/05/a.sql";
  struct Expected {
    RunStage stage;
    int64_t stable_count;
    std::vector<std::string> files;
    std::vector<std::string> alert_messages;
  } runs[] = {
      {RunStage::kFilesChanging, 0, {file}, {}},
      {RunStage::kStabilizing, 1, {file}, {}},
      {RunStage::kChecked, 2, {file}, {"Only 1 backup files found, expected at least 2 files"}},
      {RunStage::kAlreadyChecked, 2, {}, {}},
  };
  for (size_t i = 0; i < std::size(runs); ++i) {
    CapturedLog log;
    const RunOutcome outcome = check(cfg_, clock_);
    EXPECT_EQ(outcome.started, clock_.Now());
    EXPECT_EQ(outcome.stage, runs[i].stage) << "run " << i + 1;
    EXPECT_EQ(outcome.stable_count, runs[i].stable_count) << "run " << i + 1;
    EXPECT_EQ(outcome.files, runs[i].files) << "run " << i + 1;
    EXPECT_EQ(outcome.alert_messages, runs[i].alert_messages) << "run " << i + 1;
    EXPECT_FALSE(outcome.Passed());
  }
  // A new day whose backup has not started.
  clock_.Advance(absl::Hours(24));
  CapturedLog log;
  EXPECT_EQ(check(cfg_, clock_).stage, RunStage::kWaitingForStart);
  cfg_.Backup.StateFile.clear();
  MakeFile(dir_ / "2025/03/06/b.sql", 10, clock_.Now());
  MakeFile(dir_ / "2025/03/06/c.sql", 10, clock_.Now());
  EXPECT_TRUE(check(cfg_, clock_).Passed());
}

TEST_F(GateTest, NoStateFileMeansNoGate) {
  cfg_.Backup.StateFile.clear();
  EXPECT_EQ(Run(), (Lines{"[db1] Check OK"}));
  EXPECT_EQ(Run(), (Lines{"[db1] Check OK"}));
  EXPECT_FALSE(std::filesystem::exists(state_path_));
}

// A dry run checks at once, whatever the gate would say (files changing, the day already checked),
// compares with the baseline it is handed, and leaves the state file and the channels alone: a
// dispatch would log the refusing rule's line, or the failure of the webhook's scheme.
TEST_F(GateTest, ADryRunChecksNowAndTouchesNothing) {
  cfg_.Backup.MinFileCount = 2;
  cfg_.Backup.MaxShrinkPercent = 50;
  cfg_.Notify.Always = true;
  cfg_.Notify.DiscordWebhookUrls = {"ftp://127.0.0.1/hook"};
  const KeptRecords yesterday{{"last_total", KeptRecord{{std::string("2025-03-04"), 10'000}}}};
  struct Case {
    const char* name;
    std::optional<std::string> state;  // the state file's bytes, or none for no file
    KeptRecords kept;
  } cases[] = {
      {"no state file yet", std::nullopt, {}},
      {"files still changing", StateFile("2025-03-05", false, 0, "2025-03-05T01:00:00Z"),
       yesterday},
      {"the day already checked", StateFile("2025-03-05", true, 5), yesterday},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(state_path_);
    if (c.state) WriteText(state_path_, *c.state);
    CapturedLog log;
    const RunOutcome outcome = DryCheck(cfg_, c.kept, clock_);
    EXPECT_EQ(log.Messages(), Lines{}) << c.name;
    EXPECT_EQ(outcome.stage, RunStage::kChecked) << c.name;
    EXPECT_EQ(outcome.files, Lines{dir_ / "2025/03/05/a.sql"}) << c.name;
    Lines reasons = {"Only 1 backup files found, expected at least 2 files"};
    if (!c.kept.empty())
      reasons.push_back("Backup total 2.0 kB is 80% below 10.0 kB of 2025-03-04");
    EXPECT_EQ(outcome.alert_messages, reasons) << c.name;
    ASSERT_TRUE(outcome.verdict) << c.name;
    EXPECT_FALSE(outcome.verdict->Passed) << c.name;
    if (c.state) {
      EXPECT_EQ(ReadText(state_path_), *c.state) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(state_path_)) << c.name;
    }
  }
  // Content too, and without the gate's state file no shrink is checked, as in a run.
  cfg_.Backup.VerifyContent = true;
  cfg_.Backup.MinFileCount = 1;
  cfg_.Backup.StateFile.clear();
  CapturedLog log;
  const RunOutcome outcome = DryCheck(cfg_, yesterday, clock_);
  EXPECT_EQ(log.Messages(), (Lines{"[db1] Content check: 0 complete, 0 incomplete or corrupt, 1 "
                                   "not content-checked"}));
  EXPECT_TRUE(outcome.Passed());
  ASSERT_TRUE(outcome.verdict);
  const FigureGroup* content = outcome.verdict->FiguresOf("content");
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->values, (std::vector<int64_t>{0, 0, 1}));
}

}  // namespace
}  // namespace backup_monitor
