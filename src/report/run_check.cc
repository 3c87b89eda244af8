#include "report/run_check.h"

#include <array>
#include <system_error>
#include <thread>

#include "report/heartbeat.h"
#include "report/metrics.h"
#include "report/service_status.h"

namespace backup_monitor {
namespace {

// The start ping goes out beside the run, so that a slow or hanging heartbeat service never holds
// up the walk, the verdict or the alert. The verdict's ping waits for it (at most the ping's
// bound, after the alerts are out), so the service always sees the start before the end. A run is
// one thread from its start to its end hook, so the pinging thread is that run's own.
thread_local std::thread start_ping;

void HeartbeatStart(const Config& cfg, const Clock&) {
  try {
    start_ping = std::thread([&cfg] { PingHeartbeat(cfg, HeartbeatPing::kStart); });
  } catch (const std::system_error&) {
    // No thread to be had: ping in line rather than not at all.
    PingHeartbeat(cfg, HeartbeatPing::kStart);
  }
}

void HeartbeatEnd(const Config& cfg, const RunOutcome& outcome, const Clock&) {
  if (start_ping.joinable()) start_ping.join();
  PingHeartbeat(cfg, PingForOutcome(outcome));
}

}  // namespace

std::span<const RunReport> RunReports() {
  // Each opt-in report is one entry here.
  static const std::array kReports{
      RunReport{
          .name = "metrics",
          .enabled = [](const Config& cfg) { return !cfg.Metrics.Textfile.empty(); },
          .on_start = nullptr,
          .on_end = [](const Config& cfg, const RunOutcome& outcome,
                       const Clock& clock) { WriteRunMetrics(cfg, outcome, clock.Now()); },
      },
      RunReport{"heartbeat", HeartbeatEnabled, HeartbeatStart, HeartbeatEnd},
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
