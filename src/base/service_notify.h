// Telling the service manager how the daemon is doing: readiness once the scheduler runs, a
// reload under way, and a one-line status after each run that `systemctl status` shows. The
// protocol is a datagram of "KEY=value" lines to the Unix socket named by $NOTIFY_SOCKET; it is a
// few lines, so it is written here rather than linking libsystemd for one function. Without
// $NOTIFY_SOCKET nothing is sent. No watchdog is asked for: an idle daemon never wakes up between
// runs.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace backup_monitor {

// Sends `message` as one datagram to the socket at `socket_path` ("@name" for an abstract one).
// Never waits: a socket whose queue is full fails with "send: resource temporarily unavailable"
// rather than holding the caller up.
Status SendServiceNotification(std::string_view socket_path, std::string_view message);

// Reads $NOTIFY_SOCKET once, at start-up; later changes to the environment are not seen.
void ReadServiceNotifySocket();
// Whether start-up found a socket to notify.
bool ServiceNotifyEnabled();
// Sends `message` to that socket when there is one. A failure is not worth a log line: the
// service manager's view of the daemon is a convenience, the check runs on regardless.
void NotifyService(std::string_view message);

// "RELOADING=1" with the time on the monotonic clock, which newer service managers use to tell
// this reload from an earlier one; "READY=1" ends the reload.
std::string ReloadingMessage();

}  // namespace backup_monitor
