#include "report/metrics_text.h"

#include <fmt/format.h>

#include <iterator>

#include "absl/time/time.h"

#ifndef BM_VERSION
#define BM_VERSION "unknown"
#endif

namespace backup_monitor {
namespace {

// Backslash, double quote and line feed are the characters a label value must escape.
std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

class Exposition {
 public:
  explicit Exposition(const MetricsSnapshot& s)
      : common_(fmt::format("backup_instance=\"{}\",task=\"{}\"", EscapeLabelValue(s.instance),
                            EscapeLabelValue(s.task))) {}

  void Family(std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(std::back_inserter(text_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name,
                   type);
  }
  template <typename T>
  void Sample(std::string_view name, T value, std::string_view label = {},
              std::string_view label_value = {}) {
    if (label.empty()) {
      fmt::format_to(std::back_inserter(text_), "{}{{{}}} {}\n", name, common_, value);
    } else {
      fmt::format_to(std::back_inserter(text_), "{}{{{},{}=\"{}\"}} {}\n", name, common_, label,
                     EscapeLabelValue(label_value), value);
    }
  }
  template <typename T>
  void Gauge(std::string_view name, std::string_view help, T value) {
    Family(name, "gauge", help);
    Sample(name, value);
  }

  std::string Take() { return std::move(text_); }

 private:
  std::string common_;
  std::string text_;
};

}  // namespace

std::string_view BuildVersion() { return BM_VERSION; }

std::string FormatMetrics(const MetricsSnapshot& s) {
  Exposition e(s);
  e.Family("backup_monitor_build_info", "gauge", "The running build of backup-monitor; always 1.");
  e.Sample("backup_monitor_build_info", 1, "version", s.version);
  e.Gauge("backup_monitor_last_run_timestamp_seconds",
          "When the last check run started, in Unix seconds.", s.last_run_seconds);
  if (s.last_verdict_seconds) {
    e.Gauge("backup_monitor_last_verdict_timestamp_seconds",
            "When the last verdict was reached, in Unix seconds.", *s.last_verdict_seconds);
  }
  if (s.passed) {
    e.Gauge("backup_monitor_check_passed", "Whether the last verdict passed (1) or failed (0).",
            *s.passed ? 1 : 0);
  }
  if (s.last_passed_seconds) {
    e.Gauge("backup_monitor_last_passed_timestamp_seconds",
            "When the last verdict that passed with backup files found was reached, in Unix "
            "seconds.",
            *s.last_passed_seconds);
  }
  if (s.files) {
    e.Gauge("backup_monitor_backup_files", "Backup files found by the last run that looked.",
            s.files->found);
    e.Gauge("backup_monitor_backup_files_size_bytes",
            "Total size of the backup files found by the last run that looked.",
            s.files->total_bytes);
    if (s.files->smallest_bytes) {
      e.Gauge("backup_monitor_smallest_backup_file_size_bytes",
              "Size of the smallest backup file found by the last run that looked.",
              *s.files->smallest_bytes);
    }
    if (s.files->newest_modified) {
      e.Gauge("backup_monitor_newest_backup_file_timestamp_seconds",
              "When the newest backup file found by the last run that looked was modified, in "
              "Unix seconds.",
              absl::ToUnixSeconds(*s.files->newest_modified));
    }
  }
  if (s.walk_seconds) {
    e.Gauge("backup_monitor_walk_duration_seconds",
            "How long the last run took to walk the backup folders.", *s.walk_seconds);
  }
  if (s.unreadable_folders) {
    e.Gauge("backup_monitor_unreadable_folders",
            "Folders the last walk could not read; backup files in them were not found.",
            *s.unreadable_folders);
  }
  for (const CheckGauge& gauge : s.check_gauges) e.Gauge(gauge.name, gauge.help, gauge.value);
  e.Family("backup_monitor_gate_stage", "gauge",
           "Where the last run ended: 1 for its stage, 0 for the others.");
  for (size_t i = 0; i < s.stages.size(); ++i) {
    e.Sample("backup_monitor_gate_stage", i == s.current_stage ? 1 : 0, "stage", s.stages[i]);
  }
  e.Gauge("backup_monitor_stable_runs", "Runs in a row that found today's backup files unchanged.",
          s.stable_runs);
  e.Family("backup_monitor_notifications_sent_total", "counter",
           "Notifications a channel delivered since the daemon started.");
  for (const ChannelCounts& c : s.notifications.channels) {
    e.Sample("backup_monitor_notifications_sent_total", c.sent, "channel", c.channel);
  }
  e.Family("backup_monitor_notifications_failed_total", "counter",
           "Notifications a channel failed to deliver since the daemon started.");
  for (const ChannelCounts& c : s.notifications.channels) {
    e.Sample("backup_monitor_notifications_failed_total", c.failed, "channel", c.channel);
  }
  e.Family("backup_monitor_alerts_rate_limited_total", "counter",
           "Alerts held back by the rate limits since the daemon started.");
  e.Sample("backup_monitor_alerts_rate_limited_total", s.notifications.rate_limited);
  return e.Take();
}

}  // namespace backup_monitor
