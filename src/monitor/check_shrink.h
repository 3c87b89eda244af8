// The shrink check: today's backup against the last day whose checks ran. A dump that lost a
// schema, or a job that backed up one database of three, still passes the count and size checks;
// its total is what gives it away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "find/file_sizes.h"
#include "monitor/state.h"

namespace backup_monitor {

// Adds "Backup total 4.5 GB is 63% below 12.1 GB of 2026-12-16" to `alertMsgs` when the total
// size of `files` is more than backup.max_shrink_percent below state.LastTotal (another day's;
// the first day has nothing to compare and passes). Runs after the other checks: when they
// passed (`alertMsgs` still empty) and files were found, keeps today's total there as the baseline
// of the days after. A file whose size could not be read adds nothing, one listed twice counts
// twice.
void CheckShrink(const Config& cfg, const std::vector<FileSize>& files, const std::string& today,
                 backupState& state, std::vector<std::string>& alertMsgs);

// A size for people, in decimal units with one decimal: "512 B", "4.5 GB", "12.1 GB".
std::string DecimalSize(int64_t bytes);

}  // namespace backup_monitor
