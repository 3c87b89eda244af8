#include "notify/dispatch.h"

#include <array>
#include <atomic>
#include <span>
#include <string_view>

#include "base/log.h"
#include "config/settings.h"
#include "notify/channels.h"
#include "notify/format.h"
#include "notify/rate_limiter.h"

namespace backup_monitor {
namespace {

// More than the channel table will ever hold; a channel beyond it is simply not counted.
constexpr size_t kMaxChannels = 16;

struct Counters {
  std::array<std::atomic<uint64_t>, kMaxChannels> sent{};
  std::array<std::atomic<uint64_t>, kMaxChannels> failed{};
  std::atomic<uint64_t> rate_limited{0};
};

Counters& ProcessCounters() {
  static Counters counters;
  return counters;
}

// "e-mail" -> "email": label values that read like the rest of a Prometheus setup.
std::string MetricLabel(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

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
    if (!sent) {
      Logf(LineSeverity(cfg, Severity::kErr), "{} {} failed: {}", channel.log_name, kind,
           sent.error().text());
    }
  }
}

}  // namespace

void SendAlert(const Config& cfg, const std::vector<FileSize>& files,
               const std::vector<AlertReason>& reasons, const std::vector<std::string>& smallFiles,
               const Clock& clock) {
  const std::string key = cfg.App.Instance + "-" + cfg.App.Task;
  // The alert counts against the limits from here on, even if every channel then fails.
  if (!limiter().Allow(key, cfg.Notify.RateLimits)) {
    CountRateLimitedAlert();
    Logf("Rate limit exceeded for {} \u2014 alert skipped", key);
    return;
  }
  const NotificationTexts texts = FormatAlertMessage(cfg, files, reasons, smallFiles, clock);
  SendThroughChannels(cfg, texts, &Channel::send_alert, "alert");
}

void SendInfo(const Config& cfg, const std::vector<FileSize>& files, const Clock& clock) {
  const NotificationTexts texts = FormatInfoMessage(cfg, files, clock);
  SendThroughChannels(cfg, texts, &Channel::send_info, "info");
}

void CountNotification(size_t channel, bool sent) {
  if (channel >= kMaxChannels) return;
  Counters& c = ProcessCounters();
  (sent ? c.sent : c.failed)[channel].fetch_add(1, std::memory_order_relaxed);
}

void CountRateLimitedAlert() {
  ProcessCounters().rate_limited.fetch_add(1, std::memory_order_relaxed);
}

NotificationCounts CurrentNotificationCounts() {
  const Counters& c = ProcessCounters();
  NotificationCounts out;
  const std::span<const Channel> channels = Channels();
  for (size_t i = 0; i < channels.size() && i < kMaxChannels; ++i) {
    out.channels.push_back({MetricLabel(channels[i].label),
                            c.sent[i].load(std::memory_order_relaxed),
                            c.failed[i].load(std::memory_order_relaxed)});
  }
  out.rate_limited = c.rate_limited.load(std::memory_order_relaxed);
  return out;
}

}  // namespace backup_monitor
