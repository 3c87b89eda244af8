// Duration text: an optional sign, then 0 alone or components such as 1h30m, 1.5h, 90s, 500ms.
// Units ns, us, µs, μs, ms, s, m, h; no days, no blanks; at most 2^63-1 nanoseconds.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace backup_monitor {

// The duration in nanoseconds, or the reader's reason: `time: invalid duration "TEXT"`,
// `time: missing unit in duration "TEXT"` or `time: unknown unit "U" in duration "TEXT"`.
Result<int64_t> ParseDuration(std::string_view text);

}  // namespace backup_monitor
