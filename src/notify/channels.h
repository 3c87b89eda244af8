// The notification channels: one table entry each, in the order in which every alert and status
// message goes through them. Dispatch and backup-monitor-check walk the table, so a new channel is
// its own file (its send function, beside its configuration fields) plus one entry here.
//
// curl's protocol handler table is the model: a plain record of functions, no class hierarchy.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "notify/format.h"

namespace backup_monitor {

struct Channel {
  using Send = Status (*)(const Config& cfg, const NotificationTexts& texts);

  // Starts the channel's failure lines in the log: "Discord" gives "Discord alert failed: ...".
  std::string_view log_name;
  // Names the channel in backup-monitor-check's output.
  std::string_view label;
  // Whether the configuration switches the channel on. Dispatch passes a channel that is off by:
  // it sends nothing and writes nothing for it.
  bool (*enabled)(const Config& cfg);
  // Send an alert or a status message of a switched-on channel. Their error texts never hold a
  // secret (a webhook URL, a password).
  Send send_alert;
  Send send_info;
  // Why the channel is off, for backup-monitor-check --send-test.
  std::string_view off_reason;
  // The settings of a switched-on channel and where its messages go, for backup-monitor-check's
  // summary and its "sent to" line. Never a secret.
  std::string (*settings)(const Config& cfg);
  std::string (*destination)(const Config& cfg);
};

// Every channel, Discord first, then e-mail.
std::span<const Channel> Channels();

}  // namespace backup_monitor
