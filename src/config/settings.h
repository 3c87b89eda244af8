// What a setting means where the value written is not the value acted on: the defaults that stand
// in for zero, the ranges outside which a setting is off. The daemon, its reports and
// backup-monitor-check all read a setting through here, so that they can never disagree.
#pragma once

#include <cstdint>
#include <optional>

#include "base/log.h"
#include "config/config.h"

namespace backup_monitor {

// Unchanged runs required before the checks run when backup.stable_runs is not positive.
inline constexpr int64_t kDefaultStableRuns = 5;

// backup.stable_runs, or kDefaultStableRuns when it is not positive.
int64_t RequiredStableRuns(const BackupConfig& backup);

// backup.deadline_hour when it lies from 1 to 23: from that local hour on, the checks no longer
// wait for a file modified today. None otherwise: they wait all day.
std::optional<int64_t> DeadlineHour(const BackupConfig& backup);

// The content check's bounds: backup.verify_memory_mib in bytes, 128 MiB when not positive; and
// backup.verify_max_ratio, 1000 when not positive. The content readers' own defaults
// (content/decode_budget.h) are these.
inline constexpr int64_t kDefaultVerifyMemoryMiB = 128;
inline constexpr int64_t kDefaultVerifyMaxRatio = 1000;
uint64_t VerifyMemoryBytes(const BackupConfig& backup);
int64_t VerifyMaxRatio(const BackupConfig& backup);

// The severity a line of `cfg`'s run goes out at: `severity` when app.log_severities asks for
// severities, else info, the severity of every line without it.
Severity LineSeverity(const Config& cfg, Severity severity);

}  // namespace backup_monitor
