#include "content/decode_budget.h"

#include <fmt/format.h>

namespace backup_monitor {

Status DecodeBudget::Spend(size_t count) {
  spent_ += static_cast<int64_t>(count);
  if (spent_ <= max_output_) return {};
  return std::unexpected(Refuse(fmt::format("decodes to more than {}", MemoryText(max_output_))));
}

Error DecodeBudget::Refuse(std::string reason) {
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
  if (bytes >= kMiB) return fmt::format("{} MiB", (bytes + kMiB - 1) / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace backup_monitor
