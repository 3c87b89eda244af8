#include "monitor/check_shrink.h"

#include <fmt/format.h>

#include <cmath>

namespace backup_monitor {

std::string DecimalSize(int64_t bytes) {
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  value /= 1000;
  // Steps up while the shown figure would read 1000.0 or more (999,960 bytes is "1.0 MB").
  while (unit + 1 < std::size(kUnits) && std::round(value * 10) >= 10000) {
    value /= 1000;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

void CheckShrink(const Config& cfg, const std::vector<FileSize>& files, const std::string& today,
                 backupState& state, std::vector<std::string>& alertMsgs) {
  const int64_t total = SumFileSizes(files).total_bytes;
  // Only a day whose other checks passed, with a backup to measure, becomes the baseline: a day
  // without files, or a broken one, would otherwise switch the check off or lower the bar.
  const bool baseline = alertMsgs.empty() && !files.empty() && total > 0;
  const std::optional<DayTotal>& last = state.LastTotal;
  if (last && last->Date != today && !last->Date.empty() && last->Bytes > 0 &&
      total < last->Bytes) {
    const __int128 drop = static_cast<__int128>(last->Bytes) - total;
    // Exact in integers: more than the allowed share of the last total.
    if (drop * 100 > static_cast<__int128>(cfg.Backup.MaxShrinkPercent) * last->Bytes) {
      const auto percent = static_cast<int64_t>(
          std::llround(100.0 * static_cast<double>(drop) / static_cast<double>(last->Bytes)));
      alertMsgs.push_back(fmt::format("Backup total {} is {}% below {} of {}", DecimalSize(total),
                                      percent, DecimalSize(last->Bytes), last->Date));
    }
  }
  if (baseline) state.LastTotal = DayTotal{today, total};
}

}  // namespace backup_monitor
