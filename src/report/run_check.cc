#include "report/run_check.h"

#include <functional>
#include <system_error>
#include <thread>

#include "report/heartbeat.h"
#include "report/metrics.h"
#include "report/service_status.h"

namespace backup_monitor {
namespace {

// The start ping goes out beside the run, so that a slow or hanging heartbeat service never holds
// up the walk, the verdict or the alert. With no thread to be had it goes out in line rather than
// not at all.
std::thread PingStartBesideTheRun(const Config& cfg) {
  try {
    return std::thread(PingHeartbeat, std::cref(cfg), HeartbeatPing::kStart);
  } catch (const std::system_error&) {
    PingHeartbeat(cfg, HeartbeatPing::kStart);
    return {};
  }
}

}  // namespace

RunOutcome RunCheck(const Config& cfg, const Clock& clock, const RunReports& reports) {
  std::thread start_ping;
  if (HeartbeatEnabled(cfg)) start_ping = PingStartBesideTheRun(cfg);
  // The verdict is logged and any alert sent when this returns, so no report below delays them.
  RunOutcome outcome = check(cfg, clock);
  if (reports.metrics && !cfg.Metrics.Textfile.empty()) WriteRunMetrics(cfg, outcome, clock.Now());
  // The verdict's ping waits for the start's (at most the ping's bound), so the heartbeat service
  // always hears the start first.
  if (start_ping.joinable()) start_ping.join();
  if (HeartbeatEnabled(cfg)) {
    if (std::optional<HeartbeatPing> ping = PingForOutcome(outcome)) PingHeartbeat(cfg, *ping);
  }
  if (ServiceStatusEnabled(cfg)) SendServiceStatus(cfg, outcome, clock);
  return outcome;
}

}  // namespace backup_monitor
