#include "config/settings.h"

#include <algorithm>

namespace backup_monitor {

int64_t RequiredStableRuns(const BackupConfig& backup) {
  return backup.StableRuns >= 1 ? backup.StableRuns : kDefaultStableRuns;
}

std::optional<int64_t> DeadlineHour(const BackupConfig& backup) {
  if (backup.DeadlineHour < 1 || backup.DeadlineHour > 23) return std::nullopt;
  return backup.DeadlineHour;
}

uint64_t VerifyMemoryBytes(const BackupConfig& backup) {
  // Capped where no stream format asks for more (zstd's largest window is 2 GiB; xz's
  // dictionary 1.5 GiB), so that a mistyped value cannot overflow.
  constexpr int64_t kMaxMiB = int64_t{1} << 20;
  const int64_t mib = backup.VerifyMemoryMiB > 0 ? std::min(backup.VerifyMemoryMiB, kMaxMiB)
                                                 : kDefaultVerifyMemoryMiB;
  return static_cast<uint64_t>(mib) << 20;
}

int64_t VerifyMaxRatio(const BackupConfig& backup) {
  return backup.VerifyMaxRatio > 0 ? backup.VerifyMaxRatio : kDefaultVerifyMaxRatio;
}

Severity LineSeverity(const Config& cfg, Severity severity) {
  return cfg.App.LogSeverities ? severity : Severity::kInfo;
}

}  // namespace backup_monitor
