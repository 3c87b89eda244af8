#include "monitor/check.h"

namespace backup_monitor {

void check(const Config&, const Clock&) {}

}  // namespace backup_monitor
