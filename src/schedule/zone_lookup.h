// Time-zone names of schedule prefixes, looked up in the system's time-zone database.
#pragma once

#include <string_view>

#include "absl/time/time.h"
#include "base/error.h"

namespace backup_monitor {

// "" and "UTC" give UTC, "Local" gives `local`, any other name the zone of that name in the
// time-zone database ($TZDIR, else /usr/share/zoneinfo). Reasons: "time: invalid location name"
// for a name with ".." or a leading "/" or "\", "unknown time zone NAME" for one the database
// does not hold.
Result<absl::TimeZone> LookupZone(std::string_view name, absl::TimeZone local);

}  // namespace backup_monitor
