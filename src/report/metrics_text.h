// The fleet's metrics as text: one run's figures in the Prometheus text exposition format, for
// node_exporter's textfile collector.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "find/file_sizes.h"
#include "notify/dispatch.h"

namespace backup_monitor {

// A figure of a check's verdict, as a gauge of its own.
struct CheckGauge {
  std::string_view name;
  std::string_view help;
  int64_t value = 0;
};

struct MetricsSnapshot {
  std::string instance;
  std::string task;
  std::string version;
  int64_t last_run_seconds = 0;  // when the last run started, Unix seconds
  // The standing verdict: present once the state file keeps one or this process has reached one.
  std::optional<int64_t> last_verdict_seconds;
  std::optional<bool> passed;
  // The last verdict that passed with files found, from the state file or this process's runs.
  std::optional<int64_t> last_passed_seconds;
  // From the last run that walked the folders; none before the first.
  std::optional<FileFigures> files;
  std::optional<double> walk_seconds;
  // Folders that walk could not read; before the first walk, those of the kept verdict's.
  std::optional<int64_t> unreadable_folders;
  // The figures of the checks (monitor/check_table.h) from the last verdict that had them, in table
  // order; none for a check that is off.
  std::vector<CheckGauge> check_gauges;
  // Every stage of the gate by name, and which of them the last run ended at.
  std::span<const std::string_view> stages;
  size_t current_stage = 0;
  int64_t stable_runs = 0;
  NotificationCounts notifications;
};

// The version this binary was built as.
std::string_view BuildVersion();

// The snapshot in the Prometheus text exposition format (version 0.0.4): HELP and TYPE for every
// family, the labels backup_instance and task on every sample, label values escaped. Not
// "instance": Prometheus gives every scraped target that label and would rename this one.
std::string FormatMetrics(const MetricsSnapshot& snapshot);

}  // namespace backup_monitor
