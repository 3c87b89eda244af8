#include "report/heartbeat.h"

#include <fmt/format.h>

#include "base/log.h"

namespace backup_monitor {

bool HeartbeatEnabled(const Config& cfg) { return !cfg.Heartbeat.Url.empty(); }

std::string HeartbeatPingUrl(std::string_view url, HeartbeatPing ping) {
  const std::string_view suffix = ping == HeartbeatPing::kStart  ? "start"
                                  : ping == HeartbeatPing::kFail ? "fail"
                                                                 : "";
  if (suffix.empty()) return std::string(url);
  // The path starts after "scheme://authority" and ends at the query or the fragment.
  const size_t scheme_end = url.find("://");
  const size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t path_end = url.find_first_of("?#", authority);
  if (path_end == std::string_view::npos) path_end = url.size();
  const std::string_view head = url.substr(0, path_end);
  const size_t path_start = head.find('/', authority);
  const bool ends_with_slash = path_start != std::string_view::npos && head.ends_with('/');
  return fmt::format("{}{}{}{}", head, ends_with_slash ? "" : "/", suffix, url.substr(path_end));
}

HeartbeatPing PingForOutcome(const RunOutcome& outcome) {
  if (outcome.stage == RunStage::kStateUnreadable) return HeartbeatPing::kFail;
  if (outcome.Checked() && !outcome.Passed()) return HeartbeatPing::kFail;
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
    Logf("Heartbeat ping failed: {}\n", sent.error().text());
  }
}

}  // namespace backup_monitor
