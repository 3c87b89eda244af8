#include "monitor/gate.h"

#include <limits>
#include <map>

#include "base/log.h"
#include "config/settings.h"
#include "monitor/check_table.h"

namespace backup_monitor {
namespace {

void SaveOrLog(const Config& cfg, absl::Duration lock_timeout, const backupState& state) {
  if (Status saved = saveState(cfg.Backup.StateFile, state, lock_timeout); !saved) {
    Logf(LineSeverity(cfg, Severity::kErr), "Failed to save state: {}", saved.error().text());
  }
}

}  // namespace

std::optional<RunStage> OpenDailyGate(const Config& cfg, const std::string& today,
                                      absl::Duration lock_timeout, backupState& state) {
  Result<backupState> loaded = loadState(cfg.Backup.StateFile, lock_timeout);
  if (!loaded) {
    Logf("[{}] Failed to load state: {} \u2014 skipping\n", cfg.App.Instance,
         loaded.error().text());
    return RunStage::kStateUnreadable;
  }
  state = std::move(*loaded);
  // What a check keeps is kept only while it is on, and the verdict only while a setting asks for
  // it: without them the file is written as it always was.
  std::erase_if(state.Kept, [&](const auto& kept) {
    const CheckEntry* keeper = FindKeeper(kept.first);
    return keeper == nullptr || !keeper->on(cfg);
  });
  if (!KeepsVerdict(cfg)) {
    state.LastVerdict.reset();
    state.LastComplete.reset();
  }
  if (state.Date == today && state.Alerted) {
    Logf("[{}] Already alerted today \u2014 skipping\n", cfg.App.Instance);
    return RunStage::kAlreadyChecked;
  }
  if (state.Date != today) {
    backupState fresh;
    fresh.Date = today;
    fresh.Kept = std::move(state.Kept);
    fresh.LastVerdict = std::move(state.LastVerdict);
    fresh.LastComplete = std::move(state.LastComplete);
    state = std::move(fresh);
  }
  return std::nullopt;
}

std::optional<RunStage> PassStabilityGate(const Config& cfg, const std::vector<std::string>& files,
                                          const Clock& clock, absl::Duration lock_timeout,
                                          backupState& state) {
  Snapshot currentSnapshot = takeSnapshot(files, clock);

  const std::optional<int64_t> deadline = DeadlineHour(cfg.Backup);
  if (!deadline || clock.LocalNow().hour() < *deadline) {
    if (!hasFilesModifiedToday(files, clock)) {
      Logf("[{}] No files modified today \u2014 waiting for backup to start\n", cfg.App.Instance);
      return RunStage::kWaitingForStart;
    }
  }

  const int64_t stableRuns = RequiredStableRuns(cfg.Backup);
  if (!snapshotsEqual(state.Snapshots, currentSnapshot)) {
    state.Snapshots = std::move(currentSnapshot);
    state.StableCount = 0;
    SaveOrLog(cfg, lock_timeout, state);
    Logf("[{}] Backup in progress \u2014 files still changing\n", cfg.App.Instance);
    return RunStage::kFilesChanging;
  }
  // Saturates: a hand-edited count at the very top must not wrap round to a negative one.
  if (state.StableCount < std::numeric_limits<int64_t>::max()) ++state.StableCount;
  if (state.StableCount < stableRuns) {
    SaveOrLog(cfg, lock_timeout, state);
    Logf("[{}] Backup stable {}/{} runs \u2014 waiting\n", cfg.App.Instance, state.StableCount,
         stableRuns);
    return RunStage::kStabilizing;
  }
  Logf("[{}] Backup files stable \u2014 running checks\n", cfg.App.Instance);
  return std::nullopt;
}

std::optional<backupState> DayCheckedMeanwhile(const Config& cfg, const std::string& today,
                                               absl::Duration lock_timeout) {
  Result<backupState> now = loadState(cfg.Backup.StateFile, lock_timeout);
  if (!now || now->Date != today || !now->Alerted) return std::nullopt;
  Logf("[{}] Already alerted today \u2014 skipping\n", cfg.App.Instance);
  return std::move(*now);
}

std::optional<CompleteDay> CompleteDayOf(const Verdict& verdict, const std::string& today) {
  if (!verdict.Passed || verdict.Files <= 0) return std::nullopt;
  return CompleteDay{today, verdict.Time, verdict.Bytes};
}

void RecordVerdict(const Verdict& verdict, const std::string& today, backupState& state) {
  state.LastVerdict = verdict;
  if (std::optional<CompleteDay> complete = CompleteDayOf(verdict, today)) {
    state.LastComplete = std::move(complete);
  }
}

void CloseDailyGate(const Config& cfg, absl::Duration lock_timeout, backupState& state) {
  state.Alerted = true;
  SaveOrLog(cfg, lock_timeout, state);
}

}  // namespace backup_monitor
