#include "base/decimal_size.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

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

}  // namespace backup_monitor
