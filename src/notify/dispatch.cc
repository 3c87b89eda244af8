#include "notify/dispatch.h"

#include "base/log.h"
#include "notify/discord.h"
#include "notify/email.h"
#include "notify/format.h"
#include "notify/rate_limiter.h"

namespace backup_monitor {

void SendAlert(const Config& cfg, const std::vector<std::string>& files,
               const std::vector<std::string>& alertMsgs,
               const std::vector<std::string>& smallFiles, const Clock& clock) {
  const std::string key = cfg.App.Instance + "-" + cfg.App.Task;
  // The alert counts against the limits from here on, even if both channels then fail.
  if (!limiter().Allow(key, cfg.Notify.RateLimits)) {
    Logf("Rate limit exceeded for {} \u2014 alert skipped", key);
    return;
  }
  const NotificationTexts texts = FormatAlertMessage(cfg, files, alertMsgs, smallFiles, clock);
  if (Status sent = SendDiscord(cfg, texts.discordTitle, texts.discordDesc, "error"); !sent) {
    Logf("Discord alert failed: {}", sent.error().text());
  }
  if (Status sent = SendEmail(cfg, texts.emailSubject, texts.emailBody); !sent) {
    Logf("Email alert failed: {}", sent.error().text());
  }
}

void SendInfo(const Config& cfg, const std::vector<std::string>& files, const Clock& clock) {
  const NotificationTexts texts = FormatInfoMessage(cfg, files, clock);
  if (Status sent = SendDiscord(cfg, texts.discordTitle, texts.discordDesc, "info"); !sent) {
    Logf("Discord info failed: {}", sent.error().text());
  }
  if (Status sent = SendEmail(cfg, texts.emailSubject, texts.emailBody); !sent) {
    Logf("Email info failed: {}", sent.error().text());
  }
}

}  // namespace backup_monitor
