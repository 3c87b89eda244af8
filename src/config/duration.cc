#include "config/duration.h"

#include <string>

namespace backup_monitor {

Result<int64_t> ParseDuration(std::string_view text) {
  return Fail("time: invalid duration \"" + std::string(text) + "\"");
}

}  // namespace backup_monitor
