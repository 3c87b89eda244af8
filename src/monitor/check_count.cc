#include "monitor/check_count.h"

#include <fmt/format.h>

namespace backup_monitor {
namespace {

// Every entry counts, duplicates and unreadable files too.
CheckResult CheckCount(const CheckInput& in) {
  CheckResult result;
  const auto found = static_cast<int64_t>(in.files.size());
  if (found < in.cfg.Backup.MinFileCount) {
    result.reasons.emplace_back(
        fmt::format("Only {} backup files found, expected at least {} files", found,
                    in.cfg.Backup.MinFileCount));
  }
  return result;
}

}  // namespace

const CheckEntry kCountCheck = {
    .name = "count",
    .label = "Count",
    .setting = "file count",
    .on = [](const Config&) { return true; },
    .run = CheckCount,
    .summary = [](const Config& cfg) -> std::string {
      if (cfg.Backup.MinFileCount <= 0) return "not checked";
      return fmt::format("at least {}", cfg.Backup.MinFileCount);
    },
};

}  // namespace backup_monitor
