// Alert and status dispatch: the entry to notification that the check run calls with its verdict.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "config/config.h"

namespace backup_monitor {

// Asks the rate limiter, composes the alert and sends it through every switched-on channel of
// notify/channels.h (Discord, then e-mail); logs each channel's failure and reports nothing back.
void SendAlert(const Config& cfg, const std::vector<std::string>& files,
               const std::vector<std::string>& alertMsgs,
               const std::vector<std::string>& smallFiles, const Clock& clock = SystemClock());
// Composes the status message of a passed check and sends it the same way, without rate limit.
void SendInfo(const Config& cfg, const std::vector<std::string>& files,
              const Clock& clock = SystemClock());

}  // namespace backup_monitor
