// backup-monitor-check --dump-config: the configuration as the daemon decoded it, as JSON.
//
// Every key of the file's layout is written, present or not, under its YAML name and in the
// file's order, with the value the daemon acts on: where a zero or out-of-range value has a
// meaning of its own, that meaning is written instead (stable_runs 0 shows 5; a minimum count or
// size of 0 or below shows 0, "not checked"; a deadline hour outside 1 to 23 shows 0, "waits all
// day"; a rate limit whose period cannot be read is left out, as the limiter skips it, and a
// negative max shows 0). Everything else is as decoded: texts as written, the port as text.
//
// Secrets never appear: passwords are "***" (an unset one stays ""), and each webhook or
// heartbeat URL keeps only scheme://host[:port] followed by "/***".
#pragma once

#include <string>

#include "config/config.h"

namespace backup_monitor {

// The whole JSON document, pretty with a two-space indent, ending in a line break.
std::string DumpConfigJson(const Config& cfg);

// Loads and checks the configuration as the other commands do, and prints DumpConfigJson. Exit
// status 1, with the start-up's refusal on standard error, when the configuration is refused.
int RunDumpConfig(const std::string& config_path);

}  // namespace backup_monitor
