#include "find/dates.h"

#include <fmt/format.h>

#include "absl/time/civil_time.h"

namespace backup_monitor {

std::string ReplaceDates(std::string_view text, const Clock& clock) {
  // One reading of the clock, so a call made across midnight cannot mix two dates.
  const absl::CivilDay day(clock.LocalNow());
  const std::string year = fmt::format("{:04d}", day.year());
  const std::string month = fmt::format("{:02d}", day.month());
  const std::string mday = fmt::format("{:02d}", day.day());
  // Replacement values are digits only, so one left-to-right pass gives the same result as any
  // order of separate passes.
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("{YYYY}")) {
      out += year;
      i += 6;
    } else if (rest.starts_with("{mm}")) {
      out += month;
      i += 4;
    } else if (rest.starts_with("{dd}")) {
      out += mday;
      i += 4;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string todayStr(const Clock& clock) {
  const absl::CivilDay day(clock.LocalNow());
  return fmt::format("{:04d}-{:02d}-{:02d}", day.year(), day.month(), day.day());
}

}  // namespace backup_monitor
