#include "monitor/run_reports.h"

#include <array>

#include "monitor/service_status.h"

namespace backup_monitor {

std::span<const RunReport> RunReports() {
  // Each opt-in report is one entry here.
  static const std::array kReports{
      RunReport{"service status", ServiceStatusEnabled, nullptr, SendServiceStatus},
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
