#include "notify/email.h"

namespace backup_monitor {

Status SendEmail(const Config&, std::string_view, std::string_view) {
  return Fail("email channel not built yet");
}

}  // namespace backup_monitor
