#include "config/settings.h"

namespace backup_monitor {

int64_t RequiredStableRuns(const BackupConfig& backup) {
  return backup.StableRuns >= 1 ? backup.StableRuns : kDefaultStableRuns;
}

std::optional<int64_t> DeadlineHour(const BackupConfig& backup) {
  if (backup.DeadlineHour < 1 || backup.DeadlineHour > 23) return std::nullopt;
  return backup.DeadlineHour;
}

bool KeepsVerdict(const Config& cfg) {
  if (cfg.Backup.StateFile.empty()) return false;
  return cfg.Backup.KeepVerdict || !cfg.Metrics.Textfile.empty() || !cfg.Heartbeat.Url.empty() ||
         cfg.Backup.VerifyContent || cfg.Backup.MaxShrinkPercent > 0;
}

Severity LineSeverity(const Config& cfg, Severity severity) {
  return cfg.App.LogSeverities ? severity : Severity::kInfo;
}

}  // namespace backup_monitor
