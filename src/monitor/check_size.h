// The size check: no file found today smaller than backup.min_file_size_bytes.
#pragma once

#include "monitor/check_table.h"

namespace backup_monitor {

extern const CheckEntry kSizeCheck;

}  // namespace backup_monitor
