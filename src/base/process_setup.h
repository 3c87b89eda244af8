// What every program of this project does first in main: the daemon, backup-monitor-check and the
// unit tests, so that all three meet the network the same way.
#pragma once

namespace backup_monitor {

// Ignores SIGPIPE. A peer that closes its end while we write (an SMTP server mid-conversation, a
// webhook server that resets, a restarted syslog daemon) then gives the writer EPIPE, which it
// reports, instead of ending the process. No handler is installed: every termination signal keeps
// its default action.
void SetUpProcess();

}  // namespace backup_monitor
