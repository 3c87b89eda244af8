// The count check: at least backup.min_file_count files found today.
#pragma once

#include "monitor/check_table.h"

namespace backup_monitor {

extern const CheckEntry kCountCheck;

}  // namespace backup_monitor
