// Lists when a schedule expression fires next, for operators checking their configuration.
#pragma once

#include <string_view>

namespace backup_monitor {

// Prints the next `count` activations of `expr` after now, in the schedule's zone with their UTC
// offsets, or says that it never fires.
void PrintNextActivations(std::string_view expr, int count);

}  // namespace backup_monitor
