#include "config/settings.h"

namespace backup_monitor {

int64_t RequiredStableRuns(const BackupConfig& backup) {
  return backup.StableRuns >= 1 ? backup.StableRuns : kDefaultStableRuns;
}

std::optional<int64_t> DeadlineHour(const BackupConfig& backup) {
  if (backup.DeadlineHour < 1 || backup.DeadlineHour > 23) return std::nullopt;
  return backup.DeadlineHour;
}

}  // namespace backup_monitor
