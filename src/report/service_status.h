// The one-line status the service manager shows for the daemon (`systemctl status`), made after
// every run: whether the last check passed, or why the run stopped before checking.
#pragma once

#include <string>

#include "absl/time/time.h"
#include "config/config.h"
#include "monitor/check.h"

namespace backup_monitor {

// "Last check 2026-12-17 02:30: OK", "Last check 2026-12-17 02:30: failed (2 reasons)", or for a
// run the gate ended early "Last run 2026-12-17 02:30: <why>"; the time is the run's start in
// `zone`. Once today has a kept verdict, its "Last check" (at the verdict's time) stays for the
// rest of the day, and a later run that ended for another reason adds "; last run ...: <why>".
std::string ServiceStatusLine(const Config& cfg, const RunOutcome& outcome, absl::TimeZone zone);

// Whether to send it: when start-up found $NOTIFY_SOCKET.
bool ServiceStatusEnabled(const Config& cfg);
void SendServiceStatus(const Config& cfg, const RunOutcome& outcome, const Clock& clock);

}  // namespace backup_monitor
