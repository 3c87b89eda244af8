// The state file as --status and --nagios read it: like the daemon, but telling a file that is not
// there from one that is there and cannot be used, which the daemon treats alike (it starts the
// day afresh) and an operator must hear about.
#pragma once

#include <string>

#include "absl/time/time.h"
#include "tools/verdict_report.h"

namespace backup_monitor {

// How long a report waits for the state file's lock: a save holds it for milliseconds, and a
// monitoring agent that calls every minute must get its answer well within its own time-out.
inline constexpr absl::Duration kReportLockTimeout = absl::Seconds(3);

// The record at `path`, read once by ReadStateFile as the daemon reads it; nothing when no file
// is at `path`. Fails when something is there that cannot be used, with the reason:
// "lock PATH: timed out after 3s", "PATH is a directory", "PATH is a symbolic link, which the
// daemon never follows", "PATH is not a regular file", "PATH is larger than 16777216 bytes",
// "open PATH: permission denied", "PATH: malformed state file". Writes nothing.
StateReading ReadStateForReport(const std::string& path,
                                absl::Duration lock_timeout = kReportLockTimeout);

}  // namespace backup_monitor
