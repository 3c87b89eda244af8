#include "tools/check_commands.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "base/log.h"
#include "config/config.h"
#include "monitor/check.h"
#include "monitor/dates.h"
#include "notify/channels.h"
#include "notify/format.h"
#include "schedule/crontab.h"
#include "tools/schedule_preview.h"

namespace backup_monitor {
namespace {

// The same two checks, and the same texts, as the daemon's start-up.
std::optional<Config> LoadAndCheck(const std::string& path) {
  Result<Config> cfg = LoadConfig(path);
  if (!cfg) {
    fmt::print(stderr, "Failed to load config: {}\n", cfg.error().text());
    return std::nullopt;
  }
  if (Result<Schedule> schedule = ParseCrontab(cfg->App.Schedule); !schedule) {
    fmt::print(stderr, "Crontab parse error: {}\n", schedule.error().text());
    return std::nullopt;
  }
  return std::move(*cfg);
}

void PrintSummary(const std::string& path, const Config& cfg) {
  const BackupConfig& b = cfg.Backup;
  fmt::print("Configuration OK: {}\n", path);
  fmt::print("  instance:     \"{}\" (task \"{}\")\n", cfg.App.Instance, cfg.App.Task);
  fmt::print("  schedule:     {}\n", cfg.App.Schedule);
  for (const std::string& folder : b.Folders) {
    fmt::print("  folder:       {} (today: {})\n", folder, ReplaceDates(folder));
  }
  if (b.Folders.empty())
    fmt::print("  folder:       none configured: no file will ever be found\n");
  fmt::print("  pattern:      {} (today: {})\n", b.GlobPattern, ReplaceDates(b.GlobPattern));
  fmt::print("  file count:   {}\n",
             b.MinFileCount > 0 ? fmt::format("at least {}", b.MinFileCount) : "not checked");
  fmt::print("  file size:    {}\n", b.MinFileSizeBytes > 0
                                         ? fmt::format("at least {} bytes", b.MinFileSizeBytes)
                                         : "not checked");
  if (b.StateFile.empty()) {
    fmt::print("  state file:   none: every run checks at once\n");
  } else {
    fmt::print("  state file:   {} (stable runs {}, {})\n", b.StateFile,
               b.StableRuns > 0 ? b.StableRuns : 5,
               b.DeadlineHour >= 1 && b.DeadlineHour <= 23
                   ? fmt::format("waits for today's files until {:02d}:00", b.DeadlineHour)
                   : std::string("waits for today's files all day"));
  }
  for (const Channel& channel : Channels()) {
    fmt::print("  {:<14}{}\n", fmt::format("{}:", channel.label),
               channel.enabled(cfg) ? channel.settings(cfg) : "off");
  }
  for (const RateLimitRule& rule : cfg.Notify.RateLimits) {
    fmt::print("  rate limit:   at most {} per {}\n", rule.Max, rule.Period);
  }
  fmt::print("  status mail:  {}\n", cfg.Notify.Always ? "after every passed check" : "off");
}

}  // namespace

int RunSummary(const std::string& config_path, int next_count) {
  std::optional<Config> cfg = LoadAndCheck(config_path);
  if (!cfg) return 1;
  PrintSummary(config_path, *cfg);
  PrintNextActivations(cfg->App.Schedule, next_count);
  return 0;
}

int RunCheckNow(const std::string& config_path) {
  std::optional<Config> cfg = LoadAndCheck(config_path);
  if (!cfg) return 1;
  check(*cfg);  // its lines go to standard error: the logger's output until syslog is set up
  return 0;
}

int RunSendTest(const std::string& config_path, bool alert) {
  std::optional<Config> cfg = LoadAndCheck(config_path);
  if (!cfg) return 1;
  const std::vector<std::string> no_files;
  const NotificationTexts texts =
      alert ? FormatAlertMessage(*cfg, no_files,
                                 {"Test alert sent by backup-monitor-check: alerts reach you."}, {})
            : FormatInfoMessage(*cfg, no_files);
  bool failed = false;
  for (const Channel& channel : Channels()) {
    if (!channel.enabled(*cfg)) {
      fmt::print("{}: off ({})\n", channel.label, channel.off_reason);
      continue;
    }
    const Status sent = alert ? channel.send_alert(*cfg, texts) : channel.send_info(*cfg, texts);
    if (sent) {
      fmt::print("{}: sent to {}\n", channel.label, channel.destination(*cfg));
    } else {
      fmt::print("{}: FAILED: {}\n", channel.label, sent.error().text());
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace backup_monitor
