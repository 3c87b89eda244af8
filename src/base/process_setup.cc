#include "base/process_setup.h"

#include <csignal>

namespace backup_monitor {

void SetUpProcess() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace backup_monitor
