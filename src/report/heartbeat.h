// The heartbeat: the dead-man's-switch pings that the common monitoring services take (a GET of
// the check's URL for success, with "/fail" appended for a failure, with "/start" when a run
// begins). A service that hears nothing for longer than its grace time alerts on its own, so a
// host whose daemon died, hangs or cannot read its state still shows up.
//
// Each ping is one attempt on the process's webhook client, bounded by kHeartbeatTimeout; a
// failed ping is one log line and nothing else. The URL holds the check's token: no text here
// ever quotes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "base/error.h"
#include "config/config.h"
#include "monitor/check.h"
#include "net/webhook_client.h"

namespace backup_monitor {

inline constexpr absl::Duration kHeartbeatTimeout = absl::Seconds(10);

enum class HeartbeatPing { kStart, kSuccess, kFail };

// Whether the configuration asks for heartbeat pings.
bool HeartbeatEnabled(const Config& cfg);

// `url` with the ping's suffix appended to its path, before any query or fragment:
// "https://h/p?x=1" gives "https://h/p/fail?x=1" for a failure. Success is the URL unchanged. A
// path that already ends in a slash gets no second one; a URL without a path gets "/fail".
std::string HeartbeatPingUrl(std::string_view url, HeartbeatPing ping);

// The ping a finished run sends: a failure when the checks failed, or when the state file could
// not be read (the monitor is then not doing its job); success when the checks passed and when
// the gate ended the run on purpose (waiting for the backup, in progress, stabilizing). A run that
// found today already checked repeats today's standing verdict, so a failed day stays failed. A
// run behind the still-reading checks of an earlier run sends nothing: a read that hangs must let
// the dead-man's switch fire.
std::optional<HeartbeatPing> PingForOutcome(const RunOutcome& outcome);

// Sends one ping through `client`. Fails when no answer came within `bound` or the answer was
// not 2xx ("heartbeat returned status 500"); the text never holds the URL.
Status SendHeartbeat(WebhookClient& client, const Config& cfg, HeartbeatPing ping,
                     absl::Duration bound = kHeartbeatTimeout);

// Sends one ping through the process's shared client and logs a failure as
// "Heartbeat ping failed: <reason>".
void PingHeartbeat(const Config& cfg, HeartbeatPing ping);

}  // namespace backup_monitor
