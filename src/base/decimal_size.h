// Sizes for people: what alerts, the checker's reports and the log show of a byte count.
#pragma once

#include <cstdint>
#include <string>

namespace backup_monitor {

// A size in decimal units with one decimal: "512 B", "4.5 GB", "12.1 GB".
std::string DecimalSize(int64_t bytes);

}  // namespace backup_monitor
