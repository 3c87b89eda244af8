#include "notify/discord.h"

namespace backup_monitor {

Status SendDiscord(const Config&, std::string_view, std::string_view, std::string_view) {
  return Fail("discord channel not built yet");
}

}  // namespace backup_monitor
