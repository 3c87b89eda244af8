#include "report/heartbeat.h"

#include <fmt/format.h>

#include "base/log.h"
#include "config/settings.h"
#include "net/webhook_url.h"

namespace backup_monitor {

bool HeartbeatEnabled(const Config& cfg) { return !cfg.Heartbeat.Url.empty(); }

std::string HeartbeatPingUrl(std::string_view url, HeartbeatPing ping) {
  const std::string_view suffix = ping == HeartbeatPing::kStart  ? "start"
                                  : ping == HeartbeatPing::kFail ? "fail"
                                                                 : "";
  return WithPathSuffix(url, suffix);
}

std::optional<HeartbeatPing> PingForOutcome(const RunOutcome& outcome) {
  switch (outcome.stage) {
    case RunStage::kStateUnreadable:
      return HeartbeatPing::kFail;
    case RunStage::kEarlierRunReading:
      return std::nullopt;
    case RunStage::kChecked:
      return outcome.Passed() ? HeartbeatPing::kSuccess : HeartbeatPing::kFail;
    default:
      break;
  }
  if (outcome.verdict_is_today && outcome.verdict) {
    return outcome.verdict->Passed ? HeartbeatPing::kSuccess : HeartbeatPing::kFail;
  }
  return HeartbeatPing::kSuccess;
}

Status SendHeartbeat(WebhookClient& client, const Config& cfg, HeartbeatPing ping,
                     absl::Duration bound) {
  Result<long> status = client.Get(HeartbeatPingUrl(cfg.Heartbeat.Url, ping), bound);
  if (!status) return Fail(status.error());
  if (*status < 200 || *status > 299) {
    return Fail(fmt::format("heartbeat returned status {}", *status));
  }
  return {};
}

void PingHeartbeat(const Config& cfg, HeartbeatPing ping) {
  if (Status sent = SendHeartbeat(WebhookClient::Shared(), cfg, ping); !sent) {
    Logf(LineSeverity(cfg, Severity::kErr), "Heartbeat ping failed: {}\n", sent.error().text());
  }
}

}  // namespace backup_monitor
