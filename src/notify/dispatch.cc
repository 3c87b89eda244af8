#include "notify/dispatch.h"

#include "base/log.h"
#include "notify/channels.h"
#include "notify/format.h"
#include "notify/rate_limiter.h"
#include "report/metrics_text.h"

namespace backup_monitor {
namespace {

// Every switched-on channel in table order, each whatever the one before gave. `kind` ("alert" or
// "info") names the message in a failure line: "Discord alert failed: ...".
void SendThroughChannels(const Config& cfg, const NotificationTexts& texts,
                         Channel::Send Channel::*send, std::string_view kind) {
  const std::span<const Channel> channels = Channels();
  for (size_t i = 0; i < channels.size(); ++i) {
    const Channel& channel = channels[i];
    if (!channel.enabled(cfg)) continue;
    Status sent = (channel.*send)(cfg, texts);
    CountNotification(i, sent.has_value());
    if (!sent) Logf("{} {} failed: {}", channel.log_name, kind, sent.error().text());
  }
}

}  // namespace

void SendAlert(const Config& cfg, const std::vector<std::string>& files,
               const std::vector<std::string>& alertMsgs,
               const std::vector<std::string>& smallFiles, const Clock& clock) {
  const std::string key = cfg.App.Instance + "-" + cfg.App.Task;
  // The alert counts against the limits from here on, even if every channel then fails.
  if (!limiter().Allow(key, cfg.Notify.RateLimits)) {
    CountRateLimitedAlert();
    Logf("Rate limit exceeded for {} \u2014 alert skipped", key);
    return;
  }
  const NotificationTexts texts = FormatAlertMessage(cfg, files, alertMsgs, smallFiles, clock);
  SendThroughChannels(cfg, texts, &Channel::send_alert, "alert");
}

void SendInfo(const Config& cfg, const std::vector<std::string>& files, const Clock& clock) {
  const NotificationTexts texts = FormatInfoMessage(cfg, files, clock);
  SendThroughChannels(cfg, texts, &Channel::send_info, "info");
}

}  // namespace backup_monitor
