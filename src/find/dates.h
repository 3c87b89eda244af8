// Today's date: the {YYYY}, {mm} and {dd} placeholders of folders and patterns, and the
// YYYY-MM-DD text of the daily state. Each call reads the clock itself.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"

namespace backup_monitor {

std::string ReplaceDates(std::string_view text, const Clock& clock = SystemClock());
std::string todayStr(const Clock& clock = SystemClock());

}  // namespace backup_monitor
