// The fleet's metrics: process-wide counters of what notification did, the Prometheus text
// exposition of one run's figures, and the atomic write of that text for node_exporter's textfile
// collector. Nothing here runs on its own: the text is made and written once at the end of each
// run, so an idle daemon keeps no thread, no timer and no wake-up for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace backup_monitor {

// Counted by dispatch, read when the file is written. `channel` is the channel's position in the
// channel table (notify/channels.h). Lock-free: a count never waits for a writer.
void CountNotification(size_t channel, bool sent);
void CountRateLimitedAlert();

struct ChannelCounts {
  std::string channel;  // the metric's label: "discord", "email"
  uint64_t sent = 0;
  uint64_t failed = 0;
};

struct NotificationCounts {
  std::vector<ChannelCounts> channels;  // one per channel of the table, in its order
  uint64_t rate_limited = 0;
};

// The counts since the process started.
NotificationCounts CurrentNotificationCounts();

// The found files as stat(2) sees them now; a file that cannot be stat'ed adds to `found` only.
struct FileFigures {
  int64_t found = 0;
  int64_t total_bytes = 0;
  std::optional<int64_t> smallest_bytes;  // none when no file could be stat'ed
};
FileFigures StatFiles(const std::vector<std::string>& files);

// What the last content check (backup.verify_content) made of the distinct files it read.
struct ContentFigures {
  int64_t faulty = 0;
  int64_t unchecked = 0;
};

struct MetricsSnapshot {
  std::string instance;
  std::string task;
  std::string version;
  int64_t last_run_seconds = 0;  // when the last run started, Unix seconds
  // Present once this process has reached a verdict.
  std::optional<int64_t> last_verdict_seconds;
  std::optional<bool> passed;
  // From the last run that walked the folders; none before the first.
  std::optional<FileFigures> files;
  std::optional<double> walk_seconds;
  // From the last run that checked content; none without backup.verify_content.
  std::optional<ContentFigures> content;
  // Every stage of the gate by name, and which of them the last run ended at.
  std::span<const std::string_view> stages;
  size_t current_stage = 0;
  int64_t stable_runs = 0;
  NotificationCounts notifications;
};

// The version this binary was built as.
std::string_view BuildVersion();

// The snapshot in the Prometheus text exposition format (version 0.0.4): HELP and TYPE for every
// family, the labels instance and task on every sample, label values escaped.
std::string FormatMetrics(const MetricsSnapshot& snapshot);

// Replaces the file at `path` with `text` so that a reader sees either the old or the new file
// whole: a temporary file of its own name in the same folder (concurrent writers never share
// one), flushed to disk, mode 0644, then renamed over `path`. Errors name `path`.
Status WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace backup_monitor
