#include "report/metrics_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace backup_monitor {
namespace {

constexpr std::array<std::string_view, 2> kStages = {"waiting", "checked"};

MetricsSnapshot SmallSnapshot() {
  MetricsSnapshot s;
  s.instance = "db1";
  s.task = "backup";
  s.version = "1.2.3";
  s.last_run_seconds = 1741165200;
  s.last_verdict_seconds = 1741165201;
  s.passed = false;
  s.last_passed_seconds = 1741078801;
  s.files = FileFigures{.found = 3,
                        .total_bytes = 4096,
                        .smallest_bytes = 512,
                        .newest_modified = absl::FromUnixNanos(1741140847'250'000'000)};
  s.walk_seconds = 0.25;
  s.unreadable_folders = 1;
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
      "backup_monitor_build_info{backup_instance=\"db1\",task=\"backup\",version=\"1.2.3\"} 1\n"
      "# HELP backup_monitor_last_run_timestamp_seconds When the last check run started, in "
      "Unix seconds.\n"
      "# TYPE backup_monitor_last_run_timestamp_seconds gauge\n"
      "backup_monitor_last_run_timestamp_seconds{backup_instance=\"db1\",task=\"backup\"} "
      "1741165200\n"
      "# HELP backup_monitor_last_verdict_timestamp_seconds When the last verdict was reached, "
      "in Unix seconds.\n"
      "# TYPE backup_monitor_last_verdict_timestamp_seconds gauge\n"
      "backup_monitor_last_verdict_timestamp_seconds{backup_instance=\"db1\",task=\"backup\"} "
      "1741165201\n"
      "# HELP backup_monitor_check_passed Whether the last verdict passed (1) or failed (0).\n"
      "# TYPE backup_monitor_check_passed gauge\n"
      "backup_monitor_check_passed{backup_instance=\"db1\",task=\"backup\"} 0\n"
      "# HELP backup_monitor_last_passed_timestamp_seconds When the last verdict that passed "
      "with backup files found was reached, in Unix seconds.\n"
      "# TYPE backup_monitor_last_passed_timestamp_seconds gauge\n"
      "backup_monitor_last_passed_timestamp_seconds{backup_instance=\"db1\",task=\"backup\"} "
      "1741078801\n"
      "# HELP backup_monitor_backup_files Backup files found by the last run that looked.\n"
      "# TYPE backup_monitor_backup_files gauge\n"
      "backup_monitor_backup_files{backup_instance=\"db1\",task=\"backup\"} 3\n"
      "# HELP backup_monitor_backup_files_size_bytes Total size of the backup files found by "
      "the last run that looked.\n"
      "# TYPE backup_monitor_backup_files_size_bytes gauge\n"
      "backup_monitor_backup_files_size_bytes{backup_instance=\"db1\",task=\"backup\"} 4096\n"
      "# HELP backup_monitor_smallest_backup_file_size_bytes Size of the smallest backup file "
      "found by the last run that looked.\n"
      "# TYPE backup_monitor_smallest_backup_file_size_bytes gauge\n"
      "backup_monitor_smallest_backup_file_size_bytes{backup_instance=\"db1\",task=\"backup\"} "
      "512\n"
      "# HELP backup_monitor_newest_backup_file_timestamp_seconds When the newest backup file "
      "found by the last run that looked was modified, in Unix seconds.\n"
      "# TYPE backup_monitor_newest_backup_file_timestamp_seconds gauge\n"
      "backup_monitor_newest_backup_file_timestamp_seconds{backup_instance=\"db1\",task="
      "\"backup\"} 1741140847\n"
      "# HELP backup_monitor_walk_duration_seconds How long the last run took to walk the "
      "backup folders.\n"
      "# TYPE backup_monitor_walk_duration_seconds gauge\n"
      "backup_monitor_walk_duration_seconds{backup_instance=\"db1\",task=\"backup\"} 0.25\n"
      "# HELP backup_monitor_unreadable_folders Folders the last walk could not read; backup "
      "files in them were not found.\n"
      "# TYPE backup_monitor_unreadable_folders gauge\n"
      "backup_monitor_unreadable_folders{backup_instance=\"db1\",task=\"backup\"} 1\n"
      "# HELP backup_monitor_gate_stage Where the last run ended: 1 for its stage, 0 for the "
      "others.\n"
      "# TYPE backup_monitor_gate_stage gauge\n"
      "backup_monitor_gate_stage{backup_instance=\"db1\",task=\"backup\",stage=\"waiting\"} 0\n"
      "backup_monitor_gate_stage{backup_instance=\"db1\",task=\"backup\",stage=\"checked\"} 1\n"
      "# HELP backup_monitor_stable_runs Runs in a row that found today's backup files "
      "unchanged.\n"
      "# TYPE backup_monitor_stable_runs gauge\n"
      "backup_monitor_stable_runs{backup_instance=\"db1\",task=\"backup\"} 2\n"
      "# HELP backup_monitor_notifications_sent_total Notifications a channel delivered since "
      "the daemon started.\n"
      "# TYPE backup_monitor_notifications_sent_total counter\n"
      "backup_monitor_notifications_sent_total{backup_instance=\"db1\",task=\"backup\",channel="
      "\"discord\"} 4\n"
      "backup_monitor_notifications_sent_total{backup_instance=\"db1\",task=\"backup\",channel="
      "\"email\"} 0\n"
      "# HELP backup_monitor_notifications_failed_total Notifications a channel failed to "
      "deliver since the daemon started.\n"
      "# TYPE backup_monitor_notifications_failed_total counter\n"
      "backup_monitor_notifications_failed_total{backup_instance=\"db1\",task=\"backup\",channel="
      "\"discord\"} 1\n"
      "backup_monitor_notifications_failed_total{backup_instance=\"db1\",task=\"backup\",channel="
      "\"email\"} 2\n"
      "# HELP backup_monitor_alerts_rate_limited_total Alerts held back by the rate limits "
      "since the daemon started.\n"
      "# TYPE backup_monitor_alerts_rate_limited_total counter\n"
      "backup_monitor_alerts_rate_limited_total{backup_instance=\"db1\",task=\"backup\"} 5\n";
  EXPECT_EQ(FormatMetrics(SmallSnapshot()), expected);
}

// Before the first verdict and the first walk, their families are left out whole rather than
// reported as zero, which would read as a failed check of an empty folder.
TEST(MetricsTextTest, FiguresNotYetKnownAreAbsent) {
  MetricsSnapshot s = SmallSnapshot();
  s.last_verdict_seconds.reset();
  s.passed.reset();
  s.last_passed_seconds.reset();
  s.files.reset();
  s.walk_seconds.reset();
  s.unreadable_folders.reset();
  const std::string text = FormatMetrics(s);
  for (std::string_view name :
       {"backup_monitor_last_verdict_timestamp_seconds", "backup_monitor_check_passed",
        "backup_monitor_last_passed_timestamp_seconds", "backup_monitor_backup_files",
        "backup_monitor_smallest_backup_file_size_bytes",
        "backup_monitor_newest_backup_file_timestamp_seconds",
        "backup_monitor_walk_duration_seconds", "backup_monitor_unreadable_folders"}) {
    EXPECT_EQ(text.find(name), std::string::npos) << name;
  }
  EXPECT_NE(text.find("backup_monitor_last_run_timestamp_seconds{"), std::string::npos);

  s = SmallSnapshot();
  s.files->smallest_bytes.reset();  // files found, none of them stat'able
  s.files->newest_modified.reset();
  const std::string unstatable = FormatMetrics(s);
  EXPECT_EQ(unstatable.find("smallest"), std::string::npos);
  EXPECT_EQ(unstatable.find("newest"), std::string::npos);
}

TEST(MetricsTextTest, LabelValuesAreEscaped) {
  MetricsSnapshot s = SmallSnapshot();
  s.instance = "a\\b\"c\nd";
  s.task = "t\xc3\xa4sk{x=\"}";
  const std::string text = FormatMetrics(s);
  EXPECT_NE(
      text.find("backup_monitor_stable_runs{backup_instance=\"a\\\\b\\\"c\\nd\",task=\"t\xc3\xa4"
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

}  // namespace
}  // namespace backup_monitor
