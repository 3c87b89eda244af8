#include "report/metrics_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/time/clock.h"
#include "base/testing/test_files.h"

namespace backup_monitor {
namespace {

using testing::MakeFile;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

constexpr std::array<std::string_view, 2> kStages = {"waiting", "checked"};

MetricsSnapshot SmallSnapshot() {
  MetricsSnapshot s;
  s.instance = "db1";
  s.task = "backup";
  s.version = "1.2.3";
  s.last_run_seconds = 1741165200;
  s.last_verdict_seconds = 1741165201;
  s.passed = false;
  s.files = FileFigures{.found = 3, .total_bytes = 4096, .smallest_bytes = 512};
  s.walk_seconds = 0.25;
  s.stages = kStages;
  s.current_stage = 1;
  s.stable_runs = 2;
  s.notifications = {.channels = {{"discord", 4, 1}, {"email", 0, 2}}, .rate_limited = 5};
  return s;
}

TEST(MetricsTextTest, SmallExampleByteForByte) {
  const std::string expected =
      "# HELP backup_monitor_build_info The running build of backup-monitor; always 1.\n"
      "# TYPE backup_monitor_build_info gauge\n"
      "backup_monitor_build_info{instance=\"db1\",task=\"backup\",version=\"1.2.3\"} 1\n"
      "# HELP backup_monitor_last_run_timestamp_seconds When the last check run started, in "
      "Unix seconds.\n"
      "# TYPE backup_monitor_last_run_timestamp_seconds gauge\n"
      "backup_monitor_last_run_timestamp_seconds{instance=\"db1\",task=\"backup\"} 1741165200\n"
      "# HELP backup_monitor_last_verdict_timestamp_seconds When the last verdict was reached, "
      "in Unix seconds.\n"
      "# TYPE backup_monitor_last_verdict_timestamp_seconds gauge\n"
      "backup_monitor_last_verdict_timestamp_seconds{instance=\"db1\",task=\"backup\"} "
      "1741165201\n"
      "# HELP backup_monitor_check_passed Whether the last verdict passed (1) or failed (0).\n"
      "# TYPE backup_monitor_check_passed gauge\n"
      "backup_monitor_check_passed{instance=\"db1\",task=\"backup\"} 0\n"
      "# HELP backup_monitor_backup_files Backup files found by the last run that looked.\n"
      "# TYPE backup_monitor_backup_files gauge\n"
      "backup_monitor_backup_files{instance=\"db1\",task=\"backup\"} 3\n"
      "# HELP backup_monitor_backup_files_size_bytes Total size of the backup files found by "
      "the last run that looked.\n"
      "# TYPE backup_monitor_backup_files_size_bytes gauge\n"
      "backup_monitor_backup_files_size_bytes{instance=\"db1\",task=\"backup\"} 4096\n"
      "# HELP backup_monitor_smallest_backup_file_size_bytes Size of the smallest backup file "
      "found by the last run that looked.\n"
      "# TYPE backup_monitor_smallest_backup_file_size_bytes gauge\n"
      "backup_monitor_smallest_backup_file_size_bytes{instance=\"db1\",task=\"backup\"} 512\n"
      "# HELP backup_monitor_walk_duration_seconds How long the last run took to walk the "
      "backup folders.\n"
      "# TYPE backup_monitor_walk_duration_seconds gauge\n"
      "backup_monitor_walk_duration_seconds{instance=\"db1\",task=\"backup\"} 0.25\n"
      "# HELP backup_monitor_gate_stage Where the last run ended: 1 for its stage, 0 for the "
      "others.\n"
      "# TYPE backup_monitor_gate_stage gauge\n"
      "backup_monitor_gate_stage{instance=\"db1\",task=\"backup\",stage=\"waiting\"} 0\n"
      "backup_monitor_gate_stage{instance=\"db1\",task=\"backup\",stage=\"checked\"} 1\n"
      "# HELP backup_monitor_stable_runs Runs in a row that found today's backup files "
      "unchanged.\n"
      "# TYPE backup_monitor_stable_runs gauge\n"
      "backup_monitor_stable_runs{instance=\"db1\",task=\"backup\"} 2\n"
      "# HELP backup_monitor_notifications_sent_total Notifications a channel delivered since "
      "the daemon started.\n"
      "# TYPE backup_monitor_notifications_sent_total counter\n"
      "backup_monitor_notifications_sent_total{instance=\"db1\",task=\"backup\",channel="
      "\"discord\"} 4\n"
      "backup_monitor_notifications_sent_total{instance=\"db1\",task=\"backup\",channel="
      "\"email\"} 0\n"
      "# HELP backup_monitor_notifications_failed_total Notifications a channel failed to "
      "deliver since the daemon started.\n"
      "# TYPE backup_monitor_notifications_failed_total counter\n"
      "backup_monitor_notifications_failed_total{instance=\"db1\",task=\"backup\",channel="
      "\"discord\"} 1\n"
      "backup_monitor_notifications_failed_total{instance=\"db1\",task=\"backup\",channel="
      "\"email\"} 2\n"
      "# HELP backup_monitor_alerts_rate_limited_total Alerts held back by the rate limits "
      "since the daemon started.\n"
      "# TYPE backup_monitor_alerts_rate_limited_total counter\n"
      "backup_monitor_alerts_rate_limited_total{instance=\"db1\",task=\"backup\"} 5\n";
  EXPECT_EQ(FormatMetrics(SmallSnapshot()), expected);
}

// Before the first verdict and the first walk, their families are left out whole rather than
// reported as zero, which would read as a failed check of an empty folder.
TEST(MetricsTextTest, FiguresNotYetKnownAreAbsent) {
  MetricsSnapshot s = SmallSnapshot();
  s.last_verdict_seconds.reset();
  s.passed.reset();
  s.files.reset();
  s.walk_seconds.reset();
  const std::string text = FormatMetrics(s);
  for (std::string_view name :
       {"backup_monitor_last_verdict_timestamp_seconds", "backup_monitor_check_passed",
        "backup_monitor_backup_files", "backup_monitor_smallest_backup_file_size_bytes",
        "backup_monitor_walk_duration_seconds"}) {
    EXPECT_EQ(text.find(name), std::string::npos) << name;
  }
  EXPECT_NE(text.find("backup_monitor_last_run_timestamp_seconds{"), std::string::npos);

  s = SmallSnapshot();
  s.files->smallest_bytes.reset();  // files found, none of them stat'able
  EXPECT_EQ(FormatMetrics(s).find("smallest"), std::string::npos);
}

TEST(MetricsTextTest, LabelValuesAreEscaped) {
  MetricsSnapshot s = SmallSnapshot();
  s.instance = "a\\b\"c\nd";
  s.task = "t\xc3\xa4sk{x=\"}";
  const std::string text = FormatMetrics(s);
  EXPECT_NE(text.find("backup_monitor_stable_runs{instance=\"a\\\\b\\\"c\\nd\",task=\"t\xc3\xa4"
                      "sk{x=\\\"}\"} 2\n"),
            std::string::npos)
      << text;
  // Every line is one sample or one comment: no raw line feed escaped the label.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string_view line = std::string_view(text).substr(start, end - start);
    EXPECT_TRUE(line.starts_with("# ") || line.starts_with("backup_monitor_")) << line;
  }
}

TEST(MetricsFilesTest, StatSkipsFilesThatAreGone) {
  TempDir dir;
  MakeFile(dir / "a.sql", 100, absl::Now());
  MakeFile(dir / "b.sql", 40, absl::Now());
  const FileFigures f = StatFiles({dir / "a.sql", dir / "gone.sql", dir / "b.sql"});
  EXPECT_EQ(f.found, 3);
  EXPECT_EQ(f.total_bytes, 140);
  EXPECT_EQ(f.smallest_bytes, 40);
  EXPECT_EQ(StatFiles({dir / "gone.sql"}).smallest_bytes, std::nullopt);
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

mode_t Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(MetricsWriteTest, ReplacesTheFileWholeWithMode0644) {
  TempDir dir;
  const std::string path = dir / "backup_monitor.prom";
  WriteText(path, "old\n");
  ::chmod(path.c_str(), 0600);
  const mode_t old_mask = ::umask(077);  // the daemon's umask must not hide the file
  const Status written = WriteFileAtomically(path, "new text\n");
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(ReadText(path), "new text\n");
  EXPECT_EQ(Mode(path), 0644u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"backup_monitor.prom"});  // no temporary left
}

TEST(MetricsWriteTest, FailuresNameTheFileAndLeaveNothingBehind) {
  TempDir dir;
  WriteText(dir / "plain", "");
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir / "missing/m.prom", "write " + (dir / "missing/m.prom") + ": no such file or directory"},
      {dir / "plain/m.prom", "write " + (dir / "plain/m.prom") + ": not a directory"},
  };
  for (const Case& c : cases) {
    const Status written = WriteFileAtomically(c.path, "x\n");
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error().text(), c.error);
  }
  // The rename fails onto a folder: the temporary file written beside it is removed again.
  std::filesystem::create_directory(dir / "taken.prom");
  WriteText(dir / "taken.prom/keep", "");
  const Status written = WriteFileAtomically(dir / "taken.prom", "x\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "rename " + (dir / "taken.prom") + ": is a directory");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // plain and taken.prom
}

// Runs that end together write at once; a reader (node_exporter) must only ever see one writer's
// text whole, and no writer's temporary file may survive.
TEST(MetricsWriteConcurrencyTest, ReadersSeeWholeFilesOnly) {
  TempDir dir;
  const std::string path = dir / "backup_monitor.prom";
  constexpr int kWriters = 4;
  constexpr int kWrites = 50;
  std::vector<std::string> texts;
  for (int w = 0; w < kWriters; ++w)
    texts.push_back(std::string(64 << 10, static_cast<char>('a' + w)));
  ASSERT_TRUE(WriteFileAtomically(path, texts[0]));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = ReadText(path);
      if (std::find(texts.begin(), texts.end(), seen) == texts.end()) torn.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        if (!WriteFileAtomically(path, texts[w])) failed.fetch_add(1);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace backup_monitor
