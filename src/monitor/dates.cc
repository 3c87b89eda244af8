#include "monitor/dates.h"

namespace backup_monitor {

std::string ReplaceDates(std::string_view text, const Clock&) { return std::string(text); }
std::string todayStr(const Clock&) { return ""; }

}  // namespace backup_monitor
