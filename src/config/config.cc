#include "config/config.h"

namespace backup_monitor {

Result<Config> LoadConfig(const std::string& path) {
  return Fail("LoadConfig " + path + ": not built yet");
}

}  // namespace backup_monitor
