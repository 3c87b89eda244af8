#include "report/service_status.h"

#include <fmt/format.h>

#include "base/service_notify.h"
#include "config/settings.h"

namespace backup_monitor {

std::string ServiceStatusLine(const Config& cfg, const RunOutcome& outcome, absl::TimeZone zone) {
  const std::string when = absl::FormatTime("%Y-%m-%d %H:%M", outcome.started, zone);
  switch (outcome.stage) {
    case RunStage::kChecked: {
      const size_t reasons = outcome.alert_messages.size();
      if (reasons == 0) return fmt::format("Last check {}: OK", when);
      return fmt::format("Last check {}: failed ({} reason{})", when, reasons,
                         reasons == 1 ? "" : "s");
    }
    case RunStage::kStateUnreadable:
      return fmt::format("Last run {}: state file unreadable, not checked", when);
    case RunStage::kAlreadyChecked:
      return fmt::format("Last run {}: already checked today", when);
    case RunStage::kWaitingForStart:
      return fmt::format("Last run {}: waiting for today's backup", when);
    case RunStage::kFilesChanging:
      return fmt::format("Last run {}: backup in progress", when);
    case RunStage::kStabilizing: {
      return fmt::format("Last run {}: stable {}/{} runs", when, outcome.stable_count,
                         RequiredStableRuns(cfg.Backup));
    }
  }
  return fmt::format("Last run {}", when);
}

bool ServiceStatusEnabled(const Config&) { return ServiceNotifyEnabled(); }

void SendServiceStatus(const Config& cfg, const RunOutcome& outcome, const Clock& clock) {
  NotifyService("STATUS=" + ServiceStatusLine(cfg, outcome, clock.LocalZone()));
}

}  // namespace backup_monitor
