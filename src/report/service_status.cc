#include "report/service_status.h"

#include <fmt/format.h>

#include "base/service_notify.h"
#include "config/settings.h"

namespace backup_monitor {
namespace {

std::string When(absl::Time t, absl::TimeZone zone) {
  return absl::FormatTime("%Y-%m-%d %H:%M", t, zone);
}

// "Last check 2026-12-17 02:30: OK", or "...: failed (2 reasons)".
std::string CheckLine(const std::string& when, size_t reasons) {
  if (reasons == 0) return fmt::format("Last check {}: OK", when);
  return fmt::format("Last check {}: failed ({} reason{})", when, reasons, reasons == 1 ? "" : "s");
}

// Why a run ended before its checks.
std::string RunEnd(const Config& cfg, const RunOutcome& outcome) {
  switch (outcome.stage) {
    case RunStage::kStateUnreadable:
      return "state file unreadable, not checked";
    case RunStage::kAlreadyChecked:
      return "already checked today";
    case RunStage::kWaitingForStart:
      return "waiting for today's backup";
    case RunStage::kFilesChanging:
      return "backup in progress";
    case RunStage::kStabilizing:
      return fmt::format("stable {}/{} runs", outcome.stable_count, RequiredStableRuns(cfg.Backup));
    case RunStage::kEarlierRunReading:
      return "checks of an earlier run still reading";
    case RunStage::kChecked:
      break;
  }
  return "";
}

}  // namespace

std::string ServiceStatusLine(const Config& cfg, const RunOutcome& outcome, absl::TimeZone zone) {
  const std::string when = When(outcome.started, zone);
  if (outcome.stage == RunStage::kChecked) return CheckLine(when, outcome.alert_messages.size());
  const std::string run = RunEnd(cfg, outcome);
  // Today's standing verdict stays in the line for the rest of the day; a later run that ended
  // for another reason than that adds its own.
  if (outcome.verdict_is_today && outcome.verdict) {
    std::string check =
        CheckLine(When(outcome.verdict->Time.Instant, zone), outcome.verdict->Reasons.size());
    if (outcome.stage == RunStage::kAlreadyChecked) return check;
    return fmt::format("{}; last run {}: {}", check, when, run);
  }
  return fmt::format("Last run {}: {}", when, run);
}

bool ServiceStatusEnabled(const Config&) { return ServiceNotifyEnabled(); }

void SendServiceStatus(const Config& cfg, const RunOutcome& outcome, const Clock& clock) {
  NotifyService("STATUS=" + ServiceStatusLine(cfg, outcome, clock.LocalZone()));
}

}  // namespace backup_monitor
