// The shrink check: today's backup against the last day whose checks ran. A dump that lost a
// schema, or a job that backed up one database of three, still passes the count and size checks;
// its total is what gives it away.
#pragma once

#include "monitor/check_table.h"

namespace backup_monitor {

// backup.max_shrink_percent, with a state file: the check table's entry. Its reason reads "Backup
// total 4.5 GB is 63% below 12.1 GB of 2026-12-16" when the files' total size is more than that
// share below the last checked day's total (another day's; the first day has nothing to compare
// and passes). When every other check passed and files were found, it keeps today's total as the
// baseline of the days after, as "last_total" {"date", "bytes"}. A file whose size could not be
// read adds nothing, one listed twice counts twice.
extern const CheckEntry kShrinkCheck;

}  // namespace backup_monitor
