#include "monitor/check_shrink.h"

#include <fmt/format.h>

#include <cmath>

#include "base/decimal_size.h"

namespace backup_monitor {
namespace {

constexpr KeptMember kLastTotal[] = {
    {"date", KeptMember::Type::kString},  // YYYY-MM-DD
    {"bytes", KeptMember::Type::kInteger},
};

// The total size of the backup files on a day whose checks ran.
struct DayTotal {
  std::string date;
  int64_t bytes = 0;
};

std::optional<DayTotal> LastTotal(const CheckInput& in) {
  const auto kept = in.kept.find(kShrinkCheck.kept_key);
  if (kept == in.kept.end()) return std::nullopt;
  const std::vector<KeptValue>& values = kept->second.values;
  return DayTotal{std::get<std::string>(values.at(0)), std::get<int64_t>(values.at(1))};
}

CheckResult CheckShrink(const CheckInput& in) {
  CheckResult result;
  const int64_t total = SumFileSizes(in.Sizes()).total_bytes;
  const std::optional<DayTotal> last = LastTotal(in);
  if (last && last->date != in.today && !last->date.empty() && last->bytes > 0 &&
      total < last->bytes) {
    const __int128 drop = static_cast<__int128>(last->bytes) - total;
    // Exact in integers: more than the allowed share of the last total.
    if (drop * 100 > static_cast<__int128>(in.cfg.Backup.MaxShrinkPercent) * last->bytes) {
      const auto percent = static_cast<int64_t>(
          std::llround(100.0 * static_cast<double>(drop) / static_cast<double>(last->bytes)));
      result.reasons.emplace_back(fmt::format("Backup total {} is {}% below {} of {}",
                                              DecimalSize(total), percent, DecimalSize(last->bytes),
                                              last->date));
    }
  }
  return result;
}

// Only a day whose other checks passed, with a backup to measure, becomes the baseline: a day
// without files, or a broken one, would otherwise switch the check off or lower the bar.
std::optional<KeptRecord> KeepTotal(const CheckInput& in, bool others_passed) {
  const int64_t total = SumFileSizes(in.Sizes()).total_bytes;
  if (!others_passed || in.files.empty() || total <= 0) return std::nullopt;
  return KeptRecord{{in.today, total}};
}

std::string DescribeTotal(const std::optional<KeptRecord>& kept, const std::string& today) {
  if (!kept) return "nothing to compare with yet: the state file keeps no checked day's total";
  const std::string& date = std::get<std::string>(kept->values.at(0));
  if (date == today) return "nothing to compare with: the state file's total is already today's";
  return fmt::format("compared with {} of {}", DecimalSize(std::get<int64_t>(kept->values.at(1))),
                     date);
}

}  // namespace

const CheckEntry kShrinkCheck = {
    .name = "shrink",
    .label = "Shrink",
    .key = "backup.max_shrink_percent",
    .setting = "shrink",
    .on =
        [](const Config& cfg) {
          return cfg.Backup.MaxShrinkPercent > 0 && !cfg.Backup.StateFile.empty();
        },
    .run = CheckShrink,
    .summary =
        [](const Config& cfg) {
          return fmt::format("alert when the total is more than {}% below the last checked day's",
                             cfg.Backup.MaxShrinkPercent);
        },
    .kept_key = "last_total",
    .kept_members = kLastTotal,
    .keep = KeepTotal,
    .describe_kept = DescribeTotal,
};

}  // namespace backup_monitor
