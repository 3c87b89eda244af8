#include "notify/dispatch.h"

namespace backup_monitor {

void SendAlert(const Config&, const std::vector<std::string>&, const std::vector<std::string>&,
               const std::vector<std::string>&) {}
void SendInfo(const Config&, const std::vector<std::string>&) {}

}  // namespace backup_monitor
