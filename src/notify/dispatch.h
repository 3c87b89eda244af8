// Alert and status dispatch: the entry to notification that the check run calls with its verdict,
// and the counts of what it delivered, failed to deliver and held back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "config/config.h"
#include "find/file_sizes.h"
#include "notify/format.h"

namespace backup_monitor {

// Asks the rate limiter, composes the alert and sends it through every switched-on channel of
// notify/channels.h (Discord, then e-mail); logs each channel's failure and reports nothing back.
void SendAlert(const Config& cfg, const std::vector<FileSize>& files,
               const std::vector<AlertReason>& reasons, const std::vector<std::string>& smallFiles,
               const Clock& clock = SystemClock());
// Composes the status message of a passed check and sends it the same way, without rate limit.
void SendInfo(const Config& cfg, const std::vector<FileSize>& files,
              const Clock& clock = SystemClock());

// What dispatch did since the process started, for the fleet's metrics: counted here, read
// when the metrics file is written. `channel` is the channel's position in the
// channel table (notify/channels.h). Lock-free: a count never waits for a writer.
void CountNotification(size_t channel, bool sent);
void CountRateLimitedAlert();

struct ChannelCounts {
  std::string channel;  // the metric's label: "discord", "email"
  uint64_t sent = 0;
  uint64_t failed = 0;
};

struct NotificationCounts {
  std::vector<ChannelCounts> channels;  // one per channel of the table, in its order
  uint64_t rate_limited = 0;
};

// The counts since the process started.
NotificationCounts CurrentNotificationCounts();

}  // namespace backup_monitor
