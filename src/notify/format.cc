#include "notify/format.h"

namespace backup_monitor {

NotificationTexts FormatAlertMessage(const Config&, const std::vector<std::string>&,
                                     const std::vector<std::string>&,
                                     const std::vector<std::string>&, const Clock&) {
  return {};
}
NotificationTexts FormatInfoMessage(const Config&, const std::vector<std::string>&, const Clock&) {
  return {};
}

}  // namespace backup_monitor
