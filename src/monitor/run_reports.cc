#include "monitor/run_reports.h"

#include <array>

#include "notify/heartbeat.h"

namespace backup_monitor {
namespace {

// A slow or hanging heartbeat service holds the start of a run up by at most the ping's bound;
// the verdict's ping goes out after the alerts.
void HeartbeatStart(const Config& cfg, const Clock&) { PingHeartbeat(cfg, HeartbeatPing::kStart); }

void HeartbeatEnd(const Config& cfg, const RunOutcome& outcome, const Clock&) {
  PingHeartbeat(cfg, PingForOutcome(outcome));
}

}  // namespace

std::span<const RunReport> RunReports() {
  // Each opt-in report is one entry here.
  static const std::array kReports{
      RunReport{"heartbeat", HeartbeatEnabled, HeartbeatStart, HeartbeatEnd},
  };
  return kReports;
}

RunOutcome RunCheck(const Config& cfg, const Clock& clock) {
  for (const RunReport& report : RunReports()) {
    if (report.on_start != nullptr && report.enabled(cfg)) report.on_start(cfg, clock);
  }
  RunOutcome outcome = check(cfg, clock);
  for (const RunReport& report : RunReports()) {
    if (report.on_end != nullptr && report.enabled(cfg)) report.on_end(cfg, outcome, clock);
  }
  return outcome;
}

}  // namespace backup_monitor
