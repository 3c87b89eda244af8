#include "base/process_setup.h"

#include <malloc.h>

#include <csignal>

namespace backup_monitor {

void SetUpProcess() { std::signal(SIGPIPE, SIG_IGN); }

void UseOneMallocArena() { ::mallopt(M_ARENA_MAX, 1); }

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace backup_monitor
