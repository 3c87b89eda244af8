/*
 * DecodeBudget turns a file size and ratio into a ceiling on decoded bytes, and keeps only the
 * first reason a bound was reached. MemoryText renders byte counts for such reasons.
 */
#include "content/decode_budget.h"

#include <fmt/format.h>

#include <algorithm>

namespace backup_monitor {

DecodeBudget::DecodeBudget(int64_t file_size, int64_t max_ratio, uint64_t memory)
    : max_ratio_(max_ratio), memory_(memory) {
  // An empty file counts as 1 byte, so it may still decode to max_ratio bytes.
  const int64_t size = std::max<int64_t>(file_size, 1);
  // Size 10 at ratio 100 gives 1000; a ratio of 0 or less, or a product past int64, leaves no
  // bound.
  max_output_ = max_ratio > 0 && size <= std::numeric_limits<int64_t>::max() / max_ratio
                    ? size * max_ratio
                    : std::numeric_limits<int64_t>::max();
}

Status DecodeBudget::Spend(size_t count) {
  spent_ += static_cast<int64_t>(count);
  // Exactly max_output_ bytes pass; the first byte beyond fails.
  if (spent_ <= max_output_) return {};
  return std::unexpected(Refuse(fmt::format("decodes to more than {} times its size", max_ratio_)));
}

Error DecodeBudget::Refuse(std::string reason) {
  // The first reason wins; later refusals return that same text.
  if (refused_.empty()) refused_ = std::move(reason);
  return Error(refused_);
}

std::string MemoryText(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = kKiB << 10;
  constexpr uint64_t kGiB = kMiB << 10;
  constexpr uint64_t kTiB = kGiB << 10;
  if (bytes >= kTiB && bytes % kTiB == 0) return fmt::format("{} TiB", bytes / kTiB);
  if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  // A size of a MiB or more that no unit divides is rounded up: 1572864 bytes (1536 KiB) reads "2
  // MiB", since this test comes before the KiB one.
  if (bytes >= kMiB) return fmt::format("{} MiB", (bytes + kMiB - 1) / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  // Under 1 KiB, or a count under 1 MiB that KiB does not divide, stays in bytes: 1500 reads "1500
  // bytes".
  return fmt::format("{} bytes", bytes);
}

}  // namespace backup_monitor
