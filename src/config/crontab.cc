#include "config/crontab.h"

#include <string>

namespace backup_monitor {

Result<std::unique_ptr<Scheduler>> ParseCrontab(std::string_view expr) {
  return Fail(Wrap("invalid crontab expression", Error("not built yet: " + std::string(expr))));
}

}  // namespace backup_monitor
