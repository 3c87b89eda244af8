// The standing verdict as backup-monitor-check reports it from the state file alone: in words for
// an operator (--status), and as one line of the monitoring plugins' interface with its exit
// status for Nagios, Icinga, Zabbix or Checkmk agents (--nagios). Everything here is computed from
// its arguments, the time and zone included, so that every case can be tested on any day.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "base/error.h"
#include "config/config.h"
#include "monitor/state.h"
#include "schedule/schedule.h"
#include "tools/one_line.h"

namespace backup_monitor {

// How old the last verdict may grow before --nagios warns: a daily check, and two hours' slack
// for a backup that settles later than the day before. The shipped Prometheus rules
// BackupVerdictOverdue and BackupNoVerdictSinceStart use the same span, and a test holds them to
// it.
inline constexpr absl::Duration kStaleVerdictAge = absl::Hours(26);

// What reading the configured state file gave: the record; nothing when there is no file at
// the path; the error when something is there that cannot be used now (tools/read_state.h).
using StateReading = Result<std::optional<backupState>>;

// The text of --status, every line ended: when the verdict was reached (in the offset it was
// reached in), passed or failed and each reason, the files and their total, each check's
// figures, the folders that could not be read, the last complete day, whether today has been
// checked, and `schedule`'s next activation after `now`. Without a verdict it says why and which
// keys keep one. `state` is nothing when no file is at the configured path (or none is
// configured). Reasons and paths are shown as OneLine gives them.
std::string StatusText(const Config& cfg, const std::optional<backupState>& state,
                       const Schedule& schedule, absl::Time now, absl::TimeZone zone);

// The monitoring plugins' states, whose numbers are the exit statuses.
enum class PluginState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

struct PluginReport {
  PluginState state = PluginState::kUnknown;
  // "BACKUP OK - text | perfdata", without a line break.
  std::string line;
};

// --nagios for a loaded configuration. From the first that applies:
//   UNKNOWN   no state file configured, or the configuration keeps no verdict; `reading`
//             failed; no verdict kept yet (no file, or none in it): nothing to judge by.
//   CRITICAL  the standing verdict failed (its first reason and how many more).
//   WARNING   today not checked although backup.deadline_hour has passed, or the last verdict
//             older than kStaleVerdictAge.
//   OK        the standing verdict passed.
// A CRITICAL line also names what would have made it a WARNING. Performance data comes with
// every verdict: files, bytes, the verdict's age (warning at kStaleVerdictAge), each check's
// figures that have a performance label (only when it ran), unreadable folders.
PluginReport NagiosReport(const Config& cfg, const StateReading& reading, absl::Time now,
                          absl::TimeZone zone);

// --nagios for a configuration that start-up refused with `startup_error`: UNKNOWN.
PluginReport NagiosConfigRefused(std::string_view startup_error);

// --nagios for arguments it cannot use: UNKNOWN.
PluginReport NagiosUsageError(std::string_view why);

}  // namespace backup_monitor
