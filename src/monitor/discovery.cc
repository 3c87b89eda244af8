#include "monitor/discovery.h"

namespace backup_monitor {

std::vector<std::string> matchFilesRecursive(const std::string&, const std::string&) { return {}; }

}  // namespace backup_monitor
